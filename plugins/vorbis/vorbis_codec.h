#pragma once
// The functions of libogg, libvorbis, libvorbisenc and libvorbisfile the plug-in calls, resolved
// by name from the libraries loaded on first use (the plug-in's own folder first).
#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

namespace Vorbis {

struct Api {
    // libogg
    decltype(&::ogg_stream_init) ogg_stream_init;
    decltype(&::ogg_stream_packetin) ogg_stream_packetin;
    decltype(&::ogg_stream_pageout) ogg_stream_pageout;
    decltype(&::ogg_stream_flush) ogg_stream_flush;
    decltype(&::ogg_stream_clear) ogg_stream_clear;
    decltype(&::ogg_page_eos) ogg_page_eos;
    // libvorbis
    decltype(&::vorbis_info_init) vorbis_info_init;
    decltype(&::vorbis_info_clear) vorbis_info_clear;
    decltype(&::vorbis_comment_init) vorbis_comment_init;
    decltype(&::vorbis_comment_add_tag) vorbis_comment_add_tag;
    decltype(&::vorbis_comment_clear) vorbis_comment_clear;
    decltype(&::vorbis_analysis_init) vorbis_analysis_init;
    decltype(&::vorbis_block_init) vorbis_block_init;
    decltype(&::vorbis_block_clear) vorbis_block_clear;
    decltype(&::vorbis_dsp_clear) vorbis_dsp_clear;
    decltype(&::vorbis_analysis_headerout) vorbis_analysis_headerout;
    decltype(&::vorbis_analysis_buffer) vorbis_analysis_buffer;
    decltype(&::vorbis_analysis_wrote) vorbis_analysis_wrote;
    decltype(&::vorbis_analysis_blockout) vorbis_analysis_blockout;
    decltype(&::vorbis_analysis) vorbis_analysis;
    decltype(&::vorbis_bitrate_addblock) vorbis_bitrate_addblock;
    decltype(&::vorbis_bitrate_flushpacket) vorbis_bitrate_flushpacket;
    // libvorbisenc
    decltype(&::vorbis_encode_setup_managed) vorbis_encode_setup_managed;
    decltype(&::vorbis_encode_ctl) vorbis_encode_ctl;
    decltype(&::vorbis_encode_setup_init) vorbis_encode_setup_init;
    decltype(&::vorbis_encode_init_vbr) vorbis_encode_init_vbr;
    // libvorbisfile
    decltype(&::ov_open_callbacks) ov_open_callbacks;
    decltype(&::ov_clear) ov_clear;
    decltype(&::ov_streams) ov_streams;
    decltype(&::ov_seekable) ov_seekable;
    decltype(&::ov_info) ov_info;
    decltype(&::ov_comment) ov_comment;
    decltype(&::ov_bitrate) ov_bitrate;
    decltype(&::ov_pcm_total) ov_pcm_total;
    decltype(&::ov_pcm_seek) ov_pcm_seek;
    decltype(&::ov_read_float) ov_read_float;
    decltype(&::ov_pcm_tell) ov_pcm_tell;
};

// Loads the libraries on the first call; null when they or one of the functions are missing.
const Api* Codec();

} // namespace Vorbis
