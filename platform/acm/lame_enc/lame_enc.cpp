// liblame_enc.so: the encoder library interface over libmp3lame. Streams are handles into a
// locked table; the stream closed last keeps its encoder state so that beWriteVBRHeader can
// fill the VBR header frame of the file it was written to.
#include "platform/acm/lame_enc/lame_enc.h"

#include <lame/lame.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

using namespace LameEnc;

namespace {

// Handles are plain numbers counted up from 1, so a closed handle is not given to a later stream.
// An encoder belongs either to streams or to lastClosed, never to both, which lets the destructor
// close each once.
struct Table {
    std::mutex lock;
    std::map<Stream, lame_global_flags*> streams;
    Stream next = 1;
    lame_global_flags* lastClosed = nullptr;

    // At unload nothing can use the encoders any more: free what is still held.
    ~Table() {
        for (auto& [stream, gf] : streams)
            lame_close(gf);
        if (lastClosed) lame_close(lastClosed);
    }
};

Table& Streams() {
    static Table t;
    return t;
}

// Null for a handle that was not issued or is already closed; the callers turn that into
// InvalidHandle.
lame_global_flags* Find(Stream s) {
    auto& t = Streams();
    std::lock_guard g(t.lock);
    auto it = t.streams.find(s);
    return it == t.streams.end() ? nullptr : it->second;
}

// Only sets parameters; they take effect in lame_init_params, which beInitStream calls next. False
// means an unknown kind or a mode outside 0..3 in the ConfigLame layout.
bool Configure(lame_global_flags* gf, const Config& c) {
    if (c.kind == ConfigMp3) {
        const auto& m = c.mp3;
        lame_set_in_samplerate(gf, int(m.sampleRate));
        lame_set_out_samplerate(gf, int(m.sampleRate));
        lame_set_num_channels(gf, m.mode == 3 ? 1 : 2);
        lame_set_mode(gf, MPEG_mode(m.mode));
        lame_set_brate(gf, m.kbps);
        lame_set_extension(gf, m.privateBit != 0);
        lame_set_error_protection(gf, m.crc != 0);
        lame_set_copyright(gf, m.copyright != 0);
        lame_set_original(gf, m.original != 0);
        lame_set_bWriteVbrTag(gf, 0);
        return true;
    }
    if (c.kind != ConfigLame) return false;
    const auto& l = c.lame;
    if (l.mode < 0 || l.mode > 3) return false;
    lame_set_in_samplerate(gf, int(l.sampleRate));
    // A resampleRate of 0 keeps the input rate.
    lame_set_out_samplerate(gf, int(l.resampleRate ? l.resampleRate : l.sampleRate));
    lame_set_num_channels(gf, l.mode == 3 ? 1 : 2);
    lame_set_mode(gf, MPEG_mode(l.mode));
    // In LAME 0 is the slowest and best quality, so preset 5 gets it and the others get 2.
    lame_set_quality(gf, l.preset == 5 ? 0 : 2);
    lame_set_extension(gf, l.privateBit != 0);
    lame_set_error_protection(gf, l.crc != 0);
    lame_set_copyright(gf, l.copyright != 0);
    lame_set_original(gf, l.original != 0);
    if (l.enableVbr) {
        lame_set_VBR(gf, vbr_mtrh);
        // Clamped to LAME's 0 (best) to 9 range: -3 becomes 0 and 12 becomes 9.
        lame_set_VBR_q(gf, l.vbrQuality < 0 ? 0 : l.vbrQuality > 9 ? 9 : l.vbrQuality);
        lame_set_VBR_min_bitrate_kbps(gf, int(l.kbps));
        lame_set_VBR_max_bitrate_kbps(gf, int(l.maxKbps));
        lame_set_bWriteVbrTag(gf, l.writeVbrHeader != 0);
    } else {
        lame_set_VBR(gf, vbr_off);
        lame_set_brate(gf, int(l.kbps));
        lame_set_bWriteVbrTag(gf, 0);
    }
    return true;
}

// Whether the encoder writes the constant bit rate asked: it moves one its MPEG version lacks
// (above 64 kbps at 8-12 kHz, above 160 at 16-24 kHz) to another, and the file would then not
// be what its format says.
bool KeptBitRate(lame_global_flags* gf, const Config& c) {
    if (c.kind == ConfigMp3) return lame_get_brate(gf) == int(c.mp3.kbps);
    // With VBR kbps is only the lower bound, so there is no constant rate to compare.
    if (c.lame.enableVbr) return true;
    return lame_get_brate(gf) == int(c.lame.kbps);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void beVersion(Version* v) {
    if (!v) return;
    *v = Version{};
    lame_version_t lv{};
    get_lame_version_numerical(&lv);
    v->dllMajor = 1;
    v->dllMinor = 32;
    v->engineMajor = uint8_t(lv.major);
    v->engineMinor = uint8_t(lv.minor);
}

__attribute__((visibility("default"))) uint32_t
beInitStream(Config* config, uint32_t* samples, uint32_t* bufferBytes, Stream* stream) {
    if (!config || !samples || !bufferBytes || !stream) return InvalidFormatParameters;
    lame_global_flags* gf = lame_init();
    if (!gf) return NoMoreHandles;
    // The order matters: lame_init_params settles the final bit rate, and KeptBitRate reads it
    // afterwards.
    if (!Configure(gf, *config) || lame_init_params(gf) < 0 || !KeptBitRate(gf, *config)) {
        lame_close(gf);
        return InvalidFormatParameters;
    }
    // For stereo MPEG-1 a frame is 1152 samples per channel, so the caller is told 2304 samples
    // and 1152 * 5 / 4 + 7200 = 8640 bytes.
    const int channels = lame_get_num_channels(gf);
    *samples = uint32_t(lame_get_framesize(gf) * channels);
    *bufferBytes = uint32_t(lame_get_framesize(gf) * 5 / 4 + 7200);
    auto& t = Streams();
    std::lock_guard g(t.lock);
    *stream = t.next++;
    t.streams[*stream] = gf;
    return Ok;
}

__attribute__((visibility("default"))) uint32_t
beEncodeChunk(Stream s, uint32_t samples, int16_t* pcm, uint8_t* out, uint32_t* outBytes) {
    lame_global_flags* gf = Find(s);
    if (!gf || !outBytes) return InvalidHandle;
    const int channels = lame_get_num_channels(gf);
    // The caller counts samples over both channels, LAME per channel: 2304 stereo samples are 1152
    // frames.
    const int frames = int(samples) / channels;
    const int room = lame_get_framesize(gf) * 5 / 4 + 7200 + frames * 5 / 4;
    // Mono input is passed as both left and right. A result of 0 is normal, since LAME holds
    // samples back until it can finish a frame.
    const int n = channels == 1 ? lame_encode_buffer(gf, pcm, pcm, frames, out, room)
                                : lame_encode_buffer_interleaved(gf, pcm, frames, out, room);
    if (n < 0) return BufferTooSmall;
    *outBytes = uint32_t(n);
    return Ok;
}

// Writes out what LAME still holds, so it belongs after the last beEncodeChunk and before
// beCloseStream, which does not flush. The caller's buffer must have room for 7200 bytes. The
// handle stays open.
__attribute__((visibility("default"))) uint32_t beDeinitStream(Stream s, uint8_t* out,
                                                               uint32_t* outBytes) {
    lame_global_flags* gf = Find(s);
    if (!gf || !outBytes) return InvalidHandle;
    const int n = lame_encode_flush(gf, out, 7200);
    if (n < 0) return BufferTooSmall;
    *outBytes = uint32_t(n);
    return Ok;
}

__attribute__((visibility("default"))) uint32_t beCloseStream(Stream s) {
    auto& t = Streams();
    std::lock_guard g(t.lock);
    auto it = t.streams.find(s);
    if (it == t.streams.end()) return InvalidHandle;
    // Only one closed encoder is kept, so closing a second stream gives up the chance to write the
    // first one's header.
    if (t.lastClosed) lame_close(t.lastClosed);
    t.lastClosed = it->second;
    t.streams.erase(it);
    return Ok;
}

__attribute__((visibility("default"))) uint32_t beWriteVBRHeader(const char* path) {
    auto& t = Streams();
    std::lock_guard g(t.lock);
    if (!t.lastClosed || !path) return InvalidHandle;
    // Opened for update because the file already holds the encoded audio, which a write mode would
    // truncate. If opening fails, the encoder is kept and the call can be repeated.
    FILE* f = std::fopen(path, "rb+");
    if (!f) return InvalidHandle;
    // Without the tag enabled the file is left as it is, and the call still succeeds and frees the
    // encoder.
    if (lame_get_bWriteVbrTag(t.lastClosed)) lame_mp3_tags_fid(t.lastClosed, f);
    std::fclose(f);
    lame_close(t.lastClosed);
    t.lastClosed = nullptr;
    return Ok;
}

} // extern "C"
