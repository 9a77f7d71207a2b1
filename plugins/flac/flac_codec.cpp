/*
 * Loads libFLAC once and hands out a table of its functions. The first call of Codec loads the
 * library and has ResolveAll fill the table by name. The outcome, table or null, is kept, so later
 * calls cost nothing and a failed load is not tried again.
 */
#include "plugins/flac/flac_codec.h"

#include "plugins/frame/frame.h"

namespace Flac {

namespace {

bool ResolveAll(const Plugin::CodecLibrary& lib, Api& a) {
    using Plugin::Resolve;
// One name serves as both the member and the symbol looked up, so the two must be spelled alike.
// Resolve stands left of && so that it runs even after a miss: if the second lookup fails, the
// third is still made, and ok stays false to the end.
#define CM_RESOLVE(fn) ok = Resolve(lib, a.fn, #fn) && ok
    bool ok = true;
    CM_RESOLVE(FLAC__stream_decoder_new);
    CM_RESOLVE(FLAC__stream_decoder_delete);
    CM_RESOLVE(FLAC__stream_decoder_set_metadata_respond);
    CM_RESOLVE(FLAC__stream_decoder_init_stream);
    CM_RESOLVE(FLAC__stream_decoder_process_until_end_of_metadata);
    CM_RESOLVE(FLAC__stream_decoder_process_single);
    CM_RESOLVE(FLAC__stream_decoder_get_state);
    CM_RESOLVE(FLAC__stream_decoder_seek_absolute);
    CM_RESOLVE(FLAC__stream_decoder_flush);
    CM_RESOLVE(FLAC__stream_decoder_skip_single_frame);
    CM_RESOLVE(FLAC__stream_decoder_get_blocksize);
    CM_RESOLVE(FLAC__stream_decoder_finish);
    CM_RESOLVE(FLAC__stream_encoder_new);
    CM_RESOLVE(FLAC__stream_encoder_delete);
    CM_RESOLVE(FLAC__stream_encoder_set_channels);
    CM_RESOLVE(FLAC__stream_encoder_set_bits_per_sample);
    CM_RESOLVE(FLAC__stream_encoder_set_sample_rate);
    CM_RESOLVE(FLAC__stream_encoder_set_blocksize);
    CM_RESOLVE(FLAC__stream_encoder_set_max_lpc_order);
    CM_RESOLVE(FLAC__stream_encoder_set_min_residual_partition_order);
    CM_RESOLVE(FLAC__stream_encoder_set_max_residual_partition_order);
    CM_RESOLVE(FLAC__stream_encoder_set_do_mid_side_stereo);
    CM_RESOLVE(FLAC__stream_encoder_set_loose_mid_side_stereo);
    CM_RESOLVE(FLAC__stream_encoder_set_do_exhaustive_model_search);
    CM_RESOLVE(FLAC__stream_encoder_set_do_escape_coding);
    CM_RESOLVE(FLAC__stream_encoder_set_qlp_coeff_precision);
    CM_RESOLVE(FLAC__stream_encoder_set_rice_parameter_search_dist);
    CM_RESOLVE(FLAC__stream_encoder_set_streamable_subset);
    CM_RESOLVE(FLAC__stream_encoder_set_metadata);
    CM_RESOLVE(FLAC__stream_encoder_init_stream);
    CM_RESOLVE(FLAC__stream_encoder_process_interleaved);
    CM_RESOLVE(FLAC__stream_encoder_finish);
    CM_RESOLVE(FLAC__stream_encoder_get_state);
    CM_RESOLVE(FLAC__metadata_object_new);
    CM_RESOLVE(FLAC__metadata_object_delete);
    CM_RESOLVE(FLAC__metadata_object_vorbiscomment_append_comment);
    CM_RESOLVE(FLAC__metadata_object_application_set_data);
    CM_RESOLVE(FLAC__metadata_object_picture_set_mime_type);
    CM_RESOLVE(FLAC__metadata_object_picture_set_description);
    CM_RESOLVE(FLAC__metadata_object_picture_set_data);
#undef CM_RESOLVE
    return ok;
}

} // namespace

const Api* Codec() {
    // The language runs this initializer once even when several threads call together; the others
    // wait for its result.
    static const Api* api = []() -> const Api* {
        // libFLAC needs libogg for Ogg FLAC; a copy beside the plug-in is taken first.
        static Plugin::CodecLibrary library{"?libogg.so.0", "libFLAC.so.12"};
        // Static, like the library, because the returned pointer outlives the lambda. After a
        // failed lookup the table may be partly filled, but callers then get null and never see
        // it.
        static Api table{};
        if (!library.Load() || !ResolveAll(library, table)) return nullptr;
        return &table;
    }();
    return api;
}

} // namespace Flac
