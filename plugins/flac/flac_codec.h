/*
 * Lets the plug-in call libFLAC without linking to it. The pointer types come from the library's
 * own headers through decltype, so the compiler checks calls through the table like direct ones.
 * Callers get the shared table from Codec and must test it for null; once it is not null, each
 * member is set and needs no test of its own.
 */
#pragma once
// The functions of libFLAC the plug-in calls, resolved by name from the library loaded on first
// use (the plug-in's own folder first, then the system's libFLAC.so.12).
#include <FLAC/metadata.h>
#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

namespace Flac {

// A new function needs a member here and a matching CM_RESOLVE line in ResolveAll. Without that
// line the member stays null while Codec still reports success, and the first call through it
// crashes.
struct Api {
    // stream decoder
    decltype(&::FLAC__stream_decoder_new) FLAC__stream_decoder_new;
    decltype(&::FLAC__stream_decoder_delete) FLAC__stream_decoder_delete;
    decltype(&::FLAC__stream_decoder_set_metadata_respond)
        FLAC__stream_decoder_set_metadata_respond;
    decltype(&::FLAC__stream_decoder_init_stream) FLAC__stream_decoder_init_stream;
    decltype(&::FLAC__stream_decoder_process_until_end_of_metadata)
        FLAC__stream_decoder_process_until_end_of_metadata;
    decltype(&::FLAC__stream_decoder_process_single) FLAC__stream_decoder_process_single;
    decltype(&::FLAC__stream_decoder_get_state) FLAC__stream_decoder_get_state;
    // A failed seek can leave the decoder in its seek error state, which must be cleared with a
    // flush before decoding goes on.
    decltype(&::FLAC__stream_decoder_seek_absolute) FLAC__stream_decoder_seek_absolute;
    decltype(&::FLAC__stream_decoder_flush) FLAC__stream_decoder_flush;
    decltype(&::FLAC__stream_decoder_skip_single_frame) FLAC__stream_decoder_skip_single_frame;
    decltype(&::FLAC__stream_decoder_get_blocksize) FLAC__stream_decoder_get_blocksize;
    decltype(&::FLAC__stream_decoder_finish) FLAC__stream_decoder_finish;
    // stream encoder
    decltype(&::FLAC__stream_encoder_new) FLAC__stream_encoder_new;
    decltype(&::FLAC__stream_encoder_delete) FLAC__stream_encoder_delete;
    // The encoder's setters work only between new and init_stream; on a running encoder they
    // return false and change nothing.
    decltype(&::FLAC__stream_encoder_set_channels) FLAC__stream_encoder_set_channels;
    decltype(&::FLAC__stream_encoder_set_bits_per_sample) FLAC__stream_encoder_set_bits_per_sample;
    decltype(&::FLAC__stream_encoder_set_sample_rate) FLAC__stream_encoder_set_sample_rate;
    decltype(&::FLAC__stream_encoder_set_blocksize) FLAC__stream_encoder_set_blocksize;
    decltype(&::FLAC__stream_encoder_set_max_lpc_order) FLAC__stream_encoder_set_max_lpc_order;
    decltype(&::FLAC__stream_encoder_set_min_residual_partition_order)
        FLAC__stream_encoder_set_min_residual_partition_order;
    decltype(&::FLAC__stream_encoder_set_max_residual_partition_order)
        FLAC__stream_encoder_set_max_residual_partition_order;
    decltype(&::FLAC__stream_encoder_set_do_mid_side_stereo)
        FLAC__stream_encoder_set_do_mid_side_stereo;
    decltype(&::FLAC__stream_encoder_set_loose_mid_side_stereo)
        FLAC__stream_encoder_set_loose_mid_side_stereo;
    decltype(&::FLAC__stream_encoder_set_do_exhaustive_model_search)
        FLAC__stream_encoder_set_do_exhaustive_model_search;
    decltype(&::FLAC__stream_encoder_set_do_escape_coding)
        FLAC__stream_encoder_set_do_escape_coding;
    decltype(&::FLAC__stream_encoder_set_qlp_coeff_precision)
        FLAC__stream_encoder_set_qlp_coeff_precision;
    decltype(&::FLAC__stream_encoder_set_rice_parameter_search_dist)
        FLAC__stream_encoder_set_rice_parameter_search_dist;
    decltype(&::FLAC__stream_encoder_set_streamable_subset)
        FLAC__stream_encoder_set_streamable_subset;
    // The encoder refers to the metadata objects rather than copying them, so they must live until
    // finish.
    decltype(&::FLAC__stream_encoder_set_metadata) FLAC__stream_encoder_set_metadata;
    decltype(&::FLAC__stream_encoder_init_stream) FLAC__stream_encoder_init_stream;
    // The sample count is per channel: 1000 stereo frames are passed as 1000, with 2000 values in
    // the buffer.
    decltype(&::FLAC__stream_encoder_process_interleaved) FLAC__stream_encoder_process_interleaved;
    // Writes out the last, partly filled block, so the stream callbacks and their data must still
    // be valid here.
    decltype(&::FLAC__stream_encoder_finish) FLAC__stream_encoder_finish;
    decltype(&::FLAC__stream_encoder_get_state) FLAC__stream_encoder_get_state;
    // metadata objects
    decltype(&::FLAC__metadata_object_new) FLAC__metadata_object_new;
    decltype(&::FLAC__metadata_object_delete) FLAC__metadata_object_delete;
    // With the copy flag off, the object takes over the entry's memory and frees it itself, so the
    // caller must not free it too.
    decltype(&::FLAC__metadata_object_vorbiscomment_append_comment)
        FLAC__metadata_object_vorbiscomment_append_comment;
    decltype(&::FLAC__metadata_object_application_set_data)
        FLAC__metadata_object_application_set_data;
    decltype(&::FLAC__metadata_object_picture_set_mime_type)
        FLAC__metadata_object_picture_set_mime_type;
    decltype(&::FLAC__metadata_object_picture_set_description)
        FLAC__metadata_object_picture_set_description;
    decltype(&::FLAC__metadata_object_picture_set_data) FLAC__metadata_object_picture_set_data;
};

// Loads libFLAC on the first call; null when it or one of the functions is missing.
const Api* Codec();

} // namespace Flac
