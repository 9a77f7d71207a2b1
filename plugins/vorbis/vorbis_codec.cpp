/*
 * Builds one table of function pointers into the Ogg and Vorbis shared libraries. Codec() has the
 * libraries loaded, fills the table by symbol name and hands out its address, or null if any step
 * fails. The outcome, good or bad, is kept until the process ends, so a failed load is not tried
 * again. Callers test the result for null before calling through it.
 */
#include "plugins/vorbis/vorbis_codec.h"

#include "plugins/frame/frame.h"

namespace Vorbis {

namespace {

// Dependencies first, so that each later library finds the one it needs already loaded.
Plugin::CodecLibrary& Library() {
    static Plugin::CodecLibrary library{"libogg.so.0", "libvorbis.so.0", "libvorbisenc.so.2",
                                        "libvorbisfile.so.3"};
    return library;
}

bool ResolveAll(const Plugin::CodecLibrary& lib, Api& a) {
    using Plugin::Resolve;
// The one token names both the table member and the symbol looked up, so the two cannot drift
// apart. Resolve stands left of && so that it still runs after an earlier miss.
#define CM_RESOLVE(fn) ok = Resolve(lib, a.fn, #fn) && ok
    bool ok = true;
    CM_RESOLVE(ogg_stream_init);
    CM_RESOLVE(ogg_stream_packetin);
    CM_RESOLVE(ogg_stream_pageout);
    CM_RESOLVE(ogg_stream_flush);
    CM_RESOLVE(ogg_stream_clear);
    CM_RESOLVE(ogg_page_eos);
    CM_RESOLVE(vorbis_info_init);
    CM_RESOLVE(vorbis_info_clear);
    CM_RESOLVE(vorbis_comment_init);
    CM_RESOLVE(vorbis_comment_add_tag);
    CM_RESOLVE(vorbis_comment_clear);
    CM_RESOLVE(vorbis_analysis_init);
    CM_RESOLVE(vorbis_block_init);
    CM_RESOLVE(vorbis_block_clear);
    CM_RESOLVE(vorbis_dsp_clear);
    CM_RESOLVE(vorbis_analysis_headerout);
    CM_RESOLVE(vorbis_analysis_buffer);
    CM_RESOLVE(vorbis_analysis_wrote);
    CM_RESOLVE(vorbis_analysis_blockout);
    CM_RESOLVE(vorbis_analysis);
    CM_RESOLVE(vorbis_bitrate_addblock);
    CM_RESOLVE(vorbis_bitrate_flushpacket);
    CM_RESOLVE(vorbis_encode_setup_managed);
    CM_RESOLVE(vorbis_encode_ctl);
    CM_RESOLVE(vorbis_encode_setup_init);
    CM_RESOLVE(vorbis_encode_init_vbr);
    CM_RESOLVE(ov_open_callbacks);
    CM_RESOLVE(ov_clear);
    CM_RESOLVE(ov_streams);
    CM_RESOLVE(ov_seekable);
    CM_RESOLVE(ov_info);
    CM_RESOLVE(ov_comment);
    CM_RESOLVE(ov_bitrate);
    CM_RESOLVE(ov_pcm_total);
    CM_RESOLVE(ov_pcm_seek);
    CM_RESOLVE(ov_read_float);
    CM_RESOLVE(ov_pcm_tell);
#undef CM_RESOLVE
    return ok;
}

} // namespace

const Api* Codec() {
    static const Api* api = []() -> const Api* {
        static Api table{};
        // Load has to succeed before symbols can be looked up. A partly filled table is never
        // handed out.
        if (!Library().Load() || !ResolveAll(Library(), table)) return nullptr;
        return &table;
    }();
    return api;
}

} // namespace Vorbis
