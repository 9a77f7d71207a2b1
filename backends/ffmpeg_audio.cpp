#include "backends/ffmpeg_audio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audiofile/manager.h"
#include "audiofile/plugin/oggpages.h"
#include "audiofile/refusal.h"
#include "audiofile/registry.h"
#include "platform/base/regularfile.h"
#include "platform/base/text.h"

namespace libav {

namespace {

// Seeks land this far before the target at least, so that decoders whose output depends on
// earlier packets (overlapping transforms, bit reservoirs, filter banks) have settled when the
// target sample comes out.
constexpr double kMinPreroll = 0.2;
// Ogg stamps the packets of a page from its end, and the last page's end is trimmed: a seek
// lands a whole page (a second at most as muxers write them) earlier, so that the count runs
// into the last page from a page with true stamps.
constexpr double kOggPreroll = 1.2;
// Re-seeks, each further back, when the demultiplexer lands past the target.
constexpr int kSeekRetries = 3;
// Decoder errors in a row before reading gives up.
constexpr int kMaxDecodeErrors = 1000;
constexpr int kMaxChannels = 64;
constexpr size_t kMaxStampIndex = size_t(1) << 18;
// The bytes of an ADTS frame's header (without its checksum).
constexpr int64_t kAdtsHeader = 7;

} // namespace

Bap::Format* Format::Clone() const {
    auto* copy = new (std::nothrow) Format;
    if (!copy) return nullptr;
    copy->channels_ = channels_;
    copy->rate_ = rate_;
    copy->bitsPerSecond_ = bitsPerSecond_;
    copy->storedBits_ = storedBits_;
    copy->storedFloat_ = storedFloat_;
    copy->flags_ = flags_;
    return copy;
}

const wchar_t* Format::Description() const {
    std::swprintf(description_, std::size(description_), L"%ls, %d Hz, %d kbps, %d %ls%ls",
                  FamilyName, rate_, bitsPerSecond_ / 1000, channels_, L"channel",
                  (flags_ & FlagVbr) ? L", VBR" : L"");
    return description_;
}

void Format::Set(int rate, int channels, int flags) noexcept {
    rate_ = rate;
    channels_ = channels;
    flags_ = flags;
    bitsPerSecond_ = 0;
    storedBits_ = 0;
    storedFloat_ = false;
}

void Format::SetStored(int bits, bool isFloat) noexcept {
    if (isFloat ? bits != 32 && bits != 64 : bits < 1 || bits > 32) return;
    storedBits_ = bits;
    storedFloat_ = isFloat;
}

namespace {
// Whether the codec keeps every sample exactly and checks its frames with checksums that the
// decoder verifies when asked (AV_EF_CRCCHECK).
bool LosslessCoder(AVCodecID id) {
    return id == AV_CODEC_ID_FLAC || id == AV_CODEC_ID_ALAC || id == AV_CODEC_ID_WAVPACK ||
           id == AV_CODEC_ID_TTA;
}

// The size of the samples a lossless stream holds (PCM, FLAC, ALAC, WavPack, TTA), with
// `isFloat` set for IEEE float samples; 0 for lossy and companded streams and where neither
// the stream nor its decoder says. The decoder's view counts once it has decoded a frame (some
// learn the size only then).
int StoredSampleBits(const AVCodecParameters& par, const AVCodecContext& codec, bool& isFloat) {
    isFloat = false;
    if (LosslessCoder(par.codec_id)) {
        const AVSampleFormat f = codec.sample_fmt;
        if (f == AV_SAMPLE_FMT_FLT || f == AV_SAMPLE_FMT_FLTP) {
            isFloat = true;
            return 32;
        }
        if (codec.bits_per_raw_sample > 0) return codec.bits_per_raw_sample;
        if (par.bits_per_raw_sample > 0) return par.bits_per_raw_sample;
        return f == AV_SAMPLE_FMT_S16 || f == AV_SAMPLE_FMT_S16P ? 16 : 0;
    }
    switch (par.codec_id) {
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F32BE:
        isFloat = true;
        return 32;
    case AV_CODEC_ID_PCM_F64LE:
    case AV_CODEC_ID_PCM_F64BE:
        isFloat = true;
        return 64;
    case AV_CODEC_ID_PCM_S8:
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S24BE:
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_S32BE:
    case AV_CODEC_ID_PCM_U16LE:
    case AV_CODEC_ID_PCM_U16BE:
    case AV_CODEC_ID_PCM_U24LE:
    case AV_CODEC_ID_PCM_U24BE:
    case AV_CODEC_ID_PCM_U32LE:
    case AV_CODEC_ID_PCM_U32BE:
    case AV_CODEC_ID_PCM_S8_PLANAR:
    case AV_CODEC_ID_PCM_S16LE_PLANAR:
    case AV_CODEC_ID_PCM_S16BE_PLANAR:
    case AV_CODEC_ID_PCM_S24LE_PLANAR:
    case AV_CODEC_ID_PCM_S32LE_PLANAR:
        return par.bits_per_coded_sample;
    default:
        return 0;
    }
}
} // namespace

namespace {
// Whether an Ogg file chains streams one after another: a stream begins (a page with the
// beginning-of-stream flag) after pages of another were sent. The demultiplexer states such a
// file's length as its last link's and cannot read past a change of format, so it is not read
// here. Pages are walked by their headers; after damage the walk looks for the next page.
bool ChainedOgg(const wchar_t* path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
        std::fopen(Text::ToUtf8(path).c_str(), "rb"), std::fclose);
    if (!file) return false;
    std::FILE* f = file.get();
    bool sent = false;
    off_t at = 0;
    for (;;) {
        uint8_t h[27 + 255];
        if (::fseeko(f, at, SEEK_SET) != 0) return false;
        const size_t got = std::fread(h, 1, 27, f);
        if (got < 27) return false;
        if (std::memcmp(h, "OggS", 4) != 0 || h[4] != 0) {
            // Lost: on to the next capture pattern.
            std::vector<char> buffer(1 << 16);
            off_t from = at + 1;
            bool found = false;
            while (!found) {
                if (::fseeko(f, from, SEEK_SET) != 0) return false;
                const size_t n = std::fread(buffer.data(), 1, buffer.size(), f);
                if (n < 4) return false;
                for (size_t i = 0; i + 4 <= n; ++i)
                    if (std::memcmp(buffer.data() + i, "OggS", 4) == 0) {
                        at = from + off_t(i);
                        found = true;
                        break;
                    }
                if (!found) from += off_t(n - 3);
            }
            continue;
        }
        const int segments = h[26];
        if (std::fread(h + 27, 1, size_t(segments), f) != size_t(segments)) return false;
        off_t body = 0;
        for (int i = 0; i < segments; ++i)
            body += h[27 + i];
        if (h[5] & 0x02) {
            if (sent) return true;
        } else {
            sent = true;
        }
        at += 27 + segments + body;
    }
}
} // namespace

namespace {
// The bytes of the frame whose header starts `h` (`n` bytes) in an elementary stream of `id`
// (AC-3, E-AC-3, MPEG audio layers I and II, ADTS AAC); 0 when they hold no such header. A
// demultiplexer hands the bytes between a frame and the next header it finds out with the
// frame: the header says where the frame itself ends.
int64_t FrameBytesAt(AVCodecID id, const uint8_t* h, int n) {
    if (n < 7) return 0;
    if (id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_EAC3) {
        if (h[0] != 0x0B || h[1] != 0x77) return 0;
        const int bsid = h[5] >> 3;
        if (bsid > 10) return ((int64_t(h[2] & 0x07) << 8 | h[3]) + 1) * 2; // E-AC-3
        static const int kKbps[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                      192, 224, 256, 320, 384, 448, 512, 576, 640};
        const int fscod = h[4] >> 6, code = h[4] & 0x3F;
        if (fscod == 3 || code >= 38) return 0;
        const int kbps = kKbps[code >> 1];
        if (fscod == 0) return int64_t(kbps) * 4;
        if (fscod == 2) return int64_t(kbps) * 6;
        return (int64_t(kbps) * 320 / 147 + (code & 1)) * 2;
    }
    if (id == AV_CODEC_ID_AAC) {
        if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return 0;
        return int64_t(h[3] & 0x03) << 11 | int64_t(h[4]) << 3 | h[5] >> 5;
    }
    if (id == AV_CODEC_ID_MP1 || id == AV_CODEC_ID_MP2) {
        if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
        const int version = (h[1] >> 3) & 3, layer = (h[1] >> 1) & 3;
        const int index = h[2] >> 4, rateIndex = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
        if (version == 1 || (layer != 3 && layer != 2) || index == 0 || index == 15 ||
            rateIndex == 3)
            return 0;
        static const int kRates[3] = {44100, 48000, 32000};
        const int rate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
        static const int kLayer1[15] = {0,   32,  64,  96,  128, 160, 192, 224,
                                        256, 288, 320, 352, 384, 416, 448};
        static const int kLayer2[15] = {0,   32,  48,  56,  64,  80,  96, 112,
                                        128, 160, 192, 224, 256, 320, 384};
        static const int kLower1[15] = {0,   32,  48,  56,  64,  80,  96, 112,
                                        128, 144, 160, 176, 192, 224, 256};
        static const int kLower2[15] = {0,  8,  16, 24,  32,  40,  48, 56,
                                        64, 80, 96, 112, 128, 144, 160};
        const int kbps = version == 3 ? (layer == 3 ? kLayer1 : kLayer2)[index]
                                      : (layer == 3 ? kLower1 : kLower2)[index];
        if (layer == 3) return (int64_t(12) * kbps * 1000 / rate + padding) * 4;
        return int64_t(144) * kbps * 1000 / rate + padding;
    }
    return 0;
}
} // namespace

namespace {
// What an MPEG transport stream's packets show of lost sound: packets of the sound's `pid` (or
// bytes that are no packets) before `first`, the place of the first packet that decoded, and
// at the end, a last packet of sound shorter than its header states or followed by bytes that
// are no packets. (The demultiplexer drops what it cannot parse without a word, and the first
// stamp it finds is taken for the start.)
struct TransportLoss {
    bool start = false;
    bool end = false;
};
TransportLoss WalkTransportStream(const std::string& path, int pid, int64_t first) {
    TransportLoss loss;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         std::fclose);
    struct stat st {};
    if (!file || pid < 0 || ::fstat(::fileno(file.get()), &st) != 0) return loss;
    const int64_t size = int64_t(st.st_size);
    constexpr int64_t kPacket = 188;
    // Where packets lie three in a row from `at` on, or -1.
    auto sync = [&](int64_t at, int64_t limit) -> int64_t {
        std::vector<uint8_t> b(size_t(std::min<int64_t>(limit - at, 1 << 20) + 3 * kPacket));
        if (at >= limit || ::fseeko(file.get(), off_t(at), SEEK_SET) != 0) return -1;
        const size_t got = std::fread(b.data(), 1, b.size(), file.get());
        for (size_t i = 0; i + 2 * kPacket < got && int64_t(i) + at < limit; ++i)
            if (b[i] == 0x47 && b[i + kPacket] == 0x47 && b[i + 2 * kPacket] == 0x47)
                return at + int64_t(i);
        return -1;
    };
    struct Walk {
        bool broken = false;      // bytes that are no packets
        bool brokenSince = false; // such bytes after the last packet that starts a unit
        int64_t pesAt = -1;       // the last packet that starts a unit of the sound
        int64_t pesLength = 0;    // the bytes its header states (0: not stated)
        int64_t pesBytes = 0;     // the bytes of the unit found
        bool pidBefore = false;   // a packet of the sound before `first`
    };
    // Walks the packets in [from, to).
    auto walk = [&](int64_t from, int64_t to, Walk& w) {
        uint8_t p[kPacket];
        for (int64_t at = from; at < to;) {
            if (::fseeko(file.get(), off_t(at), SEEK_SET) != 0) return;
            const size_t got = std::fread(p, 1, size_t(kPacket), file.get());
            if (got < size_t(kPacket)) {
                // A packet cut off by the end of the file.
                if (got > 0) w.broken = w.brokenSince = true;
                return;
            }
            if (p[0] != 0x47) {
                w.broken = w.brokenSince = true;
                const int64_t next = sync(at + 1, to);
                if (next < 0) return;
                at = next;
                continue;
            }
            const int id = (p[1] & 0x1F) << 8 | p[2];
            if (id == pid) {
                if (at < first) w.pidBefore = true;
                int payload = 4;
                if (p[3] & 0x20) payload += 1 + p[4];
                const int bytes = (p[3] & 0x10) && payload < kPacket ? int(kPacket) - payload : 0;
                if ((p[1] & 0x40) && bytes >= 6 && p[payload] == 0 && p[payload + 1] == 0 &&
                    p[payload + 2] == 1) {
                    w.pesAt = at;
                    w.brokenSince = false;
                    w.pesLength = (int64_t(p[payload + 4]) << 8 | p[payload + 5]);
                    w.pesBytes = bytes - 6;
                } else if (w.pesAt >= 0) {
                    w.pesBytes += bytes;
                }
            }
            at += kPacket;
        }
    };
    const int64_t start = sync(0, std::min<int64_t>(size, 1 << 20));
    if (start < 0) return loss;
    if (first >= 0) {
        Walk head;
        walk(start, std::min(first, size), head);
        loss.start = head.broken || head.pidBefore;
    }
    // The end: from a place found well before the last unit of sound.
    const int64_t from = sync(std::max<int64_t>(start, size - (int64_t(1) << 20)), size);
    if (from >= 0) {
        Walk tail;
        walk(from, size, tail);
        loss.end = tail.pesAt >= 0 &&
                   (tail.brokenSince || (tail.pesLength > 0 && tail.pesBytes < tail.pesLength));
    }
    return loss;
}
// An EBML number at `p` (below `end`): its value, with the length marker kept for an element ID
// or taken off for a size; its bytes in `length` (0 when none is there).
uint64_t EbmlNumber(const uint8_t* p, const uint8_t* end, bool id, int& length) {
    length = 0;
    if (p >= end || *p == 0) return 0;
    int n = 1;
    while (!(*p & (0x80 >> (n - 1))))
        ++n;
    if (end - p < n) return 0;
    uint64_t v = id ? *p : *p & (0xFFu >> n);
    for (int i = 1; i < n; ++i)
        v = v << 8 | p[i];
    length = n;
    return v;
}

// The time (in the segment's ticks) of the first cue point of Matroska track `track`, found by
// the cues' own ID among the file's last 16 MiB: where bytes were lost before the cues, the
// position the segment's seek head states for them no longer holds them.
bool MatroskaCueIn(int fd, int64_t from, int64_t size, int64_t track, int64_t& time);
bool MatroskaFirstCueFound(int fd, int64_t track, int64_t& time) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return false;
    const int64_t size = int64_t(st.st_size);
    // (The last MiB first: the cues usually end the file, before a few tags.)
    for (const int64_t span : {int64_t(1) << 20, int64_t(16) << 20}) {
        const int64_t from = std::max<int64_t>(0, size - span);
        if (MatroskaCueIn(fd, from, size, track, time)) return true;
        if (from == 0) break;
    }
    return false;
}

bool MatroskaCueIn(int fd, int64_t from, int64_t size, int64_t track, int64_t& time) {
    const size_t count = size_t(size - from);
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[count]);
    if (count == 0 || !bytes || ::pread(fd, bytes.get(), count, off_t(from)) != ssize_t(count))
        return false;
    const uint8_t* const begin = bytes.get();
    const uint8_t* const end = begin + count;
    for (const uint8_t* p = end - 4; p >= begin; --p) {
        if (p[0] != 0x1C || p[1] != 0x53 || p[2] != 0xBB || p[3] != 0x6B) continue;
        int n = 0;
        const uint64_t length = EbmlNumber(p + 4, end, false, n);
        if (n == 0) continue;
        const uint8_t* q = p + 4 + n;
        const uint8_t* const stop = q + std::min<uint64_t>(length, uint64_t(end - q));
        // Cue points (their time, and the tracks they place); a CRC or void element may
        // come between them.
        while (q < stop) {
            int a = 0, b = 0;
            const uint64_t id = EbmlNumber(q, stop, true, a);
            const uint64_t bytesOf = a ? EbmlNumber(q + a, stop, false, b) : 0;
            if (a == 0 || b == 0 || bytesOf > uint64_t(stop - q - a - b)) break;
            const uint8_t* child = q + a + b;
            const uint8_t* const childEnd = child + bytesOf;
            q = childEnd;
            if (id != 0xBB) continue;
            int64_t at = -1;
            bool ours = false;
            while (child < childEnd) {
                int c = 0, d = 0;
                const uint64_t cid = EbmlNumber(child, childEnd, true, c);
                const uint64_t clen = c ? EbmlNumber(child + c, childEnd, false, d) : 0;
                if (c == 0 || d == 0 || clen > uint64_t(childEnd - child - c - d)) break;
                const uint8_t* v = child + c + d;
                auto unsignedValue = [](const uint8_t* x, uint64_t k) {
                    uint64_t r = 0;
                    for (uint64_t i = 0; i < k && i < 8; ++i)
                        r = r << 8 | x[i];
                    return r;
                };
                if (cid == 0xB3) at = int64_t(unsignedValue(v, clen));
                if (cid == 0xB7) {
                    // CueTrackPositions: its CueTrack.
                    for (const uint8_t* t = v; t < v + clen;) {
                        int e = 0, f = 0;
                        const uint64_t tid = EbmlNumber(t, v + clen, true, e);
                        const uint64_t tlen = e ? EbmlNumber(t + e, v + clen, false, f) : 0;
                        if (e == 0 || f == 0 || tlen > uint64_t(v + clen - t - e - f)) break;
                        if (tid == 0xF7 && int64_t(unsignedValue(t + e + f, tlen)) == track)
                            ours = true;
                        t += e + f + tlen;
                    }
                }
                child = v + clen;
            }
            if (ours && at >= 0) {
                time = at;
                return true;
            }
        }
    }
    return false;
}
} // namespace

int64_t File::FramePos(const AVFrame* frame, int64_t expected, int64_t& drift) {
    const int64_t size = frame->pkt_size;
    if (!rawFile_ || size <= 0) return frame->pkt_pos;
    const int64_t found = FindFrame(frame, expected, drift);
    // (After bytes it skipped, a demultiplexer of such streams counts on from where it was:
    // the places it gives later lie as far off.)
    if (found >= 0 && frame->pkt_pos >= 0) drift = found - frame->pkt_pos;
    return found;
}

int64_t File::FindFrame(const AVFrame* frame, int64_t expected, int64_t drift) {
    const int64_t size = frame->pkt_size;
    // Where the demultiplexer says, moved by as far as it lost count before, when a header of
    // this frame's size lies there; else where the last frame ended, when it does there; else
    // where it says, when a header of this size (or smaller: bytes it found no header in come
    // with the frame) lies there. (In a run of frames alike long, a place the demultiplexer
    // counted wrong holds the header of the frame before.)
    const int64_t moved = drift != 0 ? OwnBytes(frame->pkt_pos + drift) : 0;
    if (moved == size) return frame->pkt_pos + drift;
    const int64_t own = OwnBytes(frame->pkt_pos);
    if (own == size) return frame->pkt_pos;
    if (expected >= 0 && OwnBytes(expected) == size) return expected;
    if (moved > 0 && moved < size) return frame->pkt_pos + drift;
    if (own > 0 && own < size) return frame->pkt_pos;
    // (A last frame cut off by the end of the file.)
    struct stat st {};
    if (own > size && ::fstat(::fileno(rawFile_.get()), &st) == 0 &&
        frame->pkt_pos + size >= int64_t(st.st_size))
        return frame->pkt_pos;
    // After bytes it skipped, an ADTS demultiplexer counts on from where it was: the frame lies
    // where the last one ended, or after a damaged stretch, at the first header of its size
    // that another header follows.
    if (expected < 0) expected = dataStart_;
    if (OwnBytes(expected) == size) return expected;
    const AVCodecID id = input_->streams[stream_]->codecpar->codec_id;
    std::vector<uint8_t> buffer(size_t(1) << 16);
    for (int64_t from = expected; from < expected + (int64_t(1) << 22);) {
        if (::fseeko(rawFile_.get(), off_t(from), SEEK_SET) != 0) break;
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), rawFile_.get());
        if (got < 16) break;
        for (size_t i = 0; i + 8 <= got; ++i) {
            if (FrameBytesAt(id, buffer.data() + i, int(got - i)) != size) continue;
            const int64_t next = OwnBytes(from + int64_t(i) + size);
            uint8_t tail = 0;
            const bool atEnd =
                ::fseeko(rawFile_.get(), off_t(from + int64_t(i) + size), SEEK_SET) == 0 &&
                std::fread(&tail, 1, 1, rawFile_.get()) == 0;
            if (next > 0 || atEnd) return from + int64_t(i);
        }
        from += int64_t(got) - 8;
    }
    return -1;
}

bool File::EndCutsHeader() {
    struct stat st {};
    if (ownStamps_) {
        // A WavPack block after the last one read whose size the file's end cuts short (or
        // whose header it cuts).
        if (kept_ < 0 || lastPacketEnd_ < 0 || ::fstat(kept_, &st) != 0) return false;
        const int64_t left = int64_t(st.st_size) - lastPacketEnd_;
        uint8_t h[8] = {};
        const ssize_t got =
            left > 0 ? ::pread(kept_, h, size_t(std::min<int64_t>(left, 8)), off_t(lastPacketEnd_))
                     : 0;
        if (got <= 0 || std::memcmp(h, "wvpk", size_t(std::min<ssize_t>(got, 4))) != 0)
            return false;
        if (got < 8) return true;
        const int64_t size =
            8 + (int64_t(h[4]) | int64_t(h[5]) << 8 | int64_t(h[6]) << 16 | int64_t(h[7]) << 24);
        return size > left;
    }
    if (!rawFile_ || bytesEnd_ < 0 || ::fstat(::fileno(rawFile_.get()), &st) != 0) return false;
    const int64_t left = int64_t(st.st_size) - bytesEnd_;
    uint8_t h[2] = {};
    if (left <= 0 || left > 8 || ::fseeko(rawFile_.get(), off_t(bytesEnd_), SEEK_SET) != 0 ||
        std::fread(h, 1, size_t(std::min<int64_t>(left, 2)), rawFile_.get()) == 0)
        return false;
    // (A sync's first byte, and its second where it is there: ADTS, MPEG audio, AC-3.)
    return left == 1 ? h[0] == 0xFF || h[0] == 0x0B
                     : (h[0] == 0xFF && (h[1] & 0xE0) == 0xE0) || (h[0] == 0x0B && h[1] == 0x77);
}

int64_t File::OwnBytes(int64_t pos) {
    if (!rawFile_ || pos < 0) return 0;
    uint8_t h[8] = {};
    if (::fseeko(rawFile_.get(), off_t(pos), SEEK_SET) != 0) return 0;
    const size_t got = std::fread(h, 1, sizeof h, rawFile_.get());
    return FrameBytesAt(input_->streams[stream_]->codecpar->codec_id, h, int(got));
}

namespace {
// Whether two frame headers of an elementary stream of `id` are of one stream: their fields
// but the frame's size (and its bit rate) agree.
bool SameStreamHeaders(AVCodecID id, const uint8_t* a, const uint8_t* b) {
    if (id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_EAC3)
        return a[0] == b[0] && a[1] == b[1] && (a[4] >> 6) == (b[4] >> 6) && a[5] == b[5];
    if (id == AV_CODEC_ID_AAC)
        return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && (a[3] & 0xC0) == (b[3] & 0xC0);
    return a[0] == b[0] && (a[1] & 0xFE) == (b[1] & 0xFE) && (a[2] & 0x0C) == (b[2] & 0x0C) &&
           ((a[3] >> 6) == 3) == ((b[3] >> 6) == 3);
}
} // namespace

void File::SkipSwallowingHeader(void* file, AVPacket* packet) {
    auto* self = static_cast<File*>(file);
    const AVCodecID id = self->input_->streams[self->stream_]->codecpar->codec_id;
    const uint8_t* data = packet->data;
    const int size = packet->size;
    const int64_t own = data ? FrameBytesAt(id, data, size) : 0;
    if (own <= 14 || own > size) return;
    // A header whose frame would hold the next frame's header, that frame ending where this
    // header says this one does (a bit of its size flipped), is no frame: the packet is the
    // next frame, read from its own header. (The header after both agrees with the stream.)
    for (int64_t n = 7; n + 7 <= own; ++n) {
        if (data[n] != data[0] || !SameStreamHeaders(id, data, data + n)) continue;
        const int64_t inner = FrameBytesAt(id, data + n, int(size - n));
        if (inner <= 0 || n + inner != own || inner == own) continue;
        if (packet->pos < 0) return;
        uint8_t after[8] = {};
        if (::fseeko(self->rawFile_.get(), off_t(packet->pos + own), SEEK_SET) != 0 ||
            std::fread(after, 1, sizeof after, self->rawFile_.get()) != sizeof after ||
            !SameStreamHeaders(id, data, after) || FrameBytesAt(id, after, 8) <= 0)
            return;
        if (std::find(self->swallowed_.begin(), self->swallowed_.end(),
                      std::pair(packet->pos, packet->pos + n)) == self->swallowed_.end())
            self->swallowed_.emplace_back(packet->pos, packet->pos + n);
        packet->data += n;
        packet->size -= int(n);
        packet->pos += n;
        return;
    }
}

namespace {
uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint64_t Be64(const uint8_t* p) {
    return uint64_t(Be32(p)) << 32 | Be32(p + 4);
}

// MP4 and QuickTime: the sound track's tables disagree on where its sound lies. The
// sample-to-chunk table puts another number of samples into the chunks than the size and time
// tables both count (the demultiplexer then moves the sound by a packet), or the track's one
// edit plays past the end of its media (its start, the encoder's priming, is damaged).
bool Mp4SoundTablesDisagree(int fd) {
    // The movie box, read whole (up to 64 MiB).
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return false;
    std::vector<uint8_t> moov;
    for (int64_t at = 0; at + 8 <= int64_t(st.st_size);) {
        uint8_t h[16] = {};
        if (::pread(fd, h, 16, off_t(at)) < 8) return false;
        int64_t size = Be32(h), head = 8;
        if (size == 1) {
            size = int64_t(Be64(h + 8));
            head = 16;
        } else if (size == 0) {
            size = int64_t(st.st_size) - at;
        }
        if (size < head) return false;
        if (std::memcmp(h + 4, "moov", 4) == 0) {
            if (size > (int64_t(64) << 20) || at + size > int64_t(st.st_size)) return false;
            moov.resize(size_t(size - head));
            if (::pread(fd, moov.data(), moov.size(), off_t(at + head)) != ssize_t(moov.size()))
                return false;
            break;
        }
        at += size;
    }
    if (moov.empty()) return false;
    // The boxes of interest, by type, within [b, e): their bodies.
    struct Body {
        const uint8_t* p = nullptr;
        size_t n = 0;
    };
    const auto child = [](const uint8_t* b, const uint8_t* e, const char* type) {
        for (const uint8_t* i = b; e - i >= 8;) {
            const uint32_t size = Be32(i);
            if (size < 8 || size > size_t(e - i)) break;
            if (std::memcmp(i + 4, type, 4) == 0) return Body{i + 8, size - 8};
            i += size;
        }
        return Body{};
    };
    const uint8_t* const end = moov.data() + moov.size();
    const Body mvhd = child(moov.data(), end, "mvhd");
    if (mvhd.n < 24) return false;
    const uint32_t movieScale = Be32(mvhd.p + (mvhd.p[0] == 1 ? 20 : 12));
    // The one sound track.
    Body sound;
    int tracks = 0;
    for (const uint8_t* i = moov.data(); end - i >= 8;) {
        const uint32_t size = Be32(i);
        if (size < 8 || size > size_t(end - i)) break;
        if (std::memcmp(i + 4, "trak", 4) == 0) {
            const Body mdia = child(i + 8, i + size, "mdia");
            const Body hdlr = mdia.p ? child(mdia.p, mdia.p + mdia.n, "hdlr") : Body{};
            if (hdlr.n >= 12 && std::memcmp(hdlr.p + 8, "soun", 4) == 0) {
                sound = Body{i + 8, size - 8};
                ++tracks;
            }
        }
        i += size;
    }
    if (tracks != 1 || movieScale == 0) return false;
    const Body mdia = child(sound.p, sound.p + sound.n, "mdia");
    const Body mdhd = child(mdia.p, mdia.p + mdia.n, "mdhd");
    const Body minf = child(mdia.p, mdia.p + mdia.n, "minf");
    const Body stbl = minf.p ? child(minf.p, minf.p + minf.n, "stbl") : Body{};
    if (mdhd.n < 24 || !stbl.p) return false;
    const bool long_ = mdhd.p[0] == 1;
    if (long_ && mdhd.n < 32) return false;
    const uint64_t mediaScale = Be32(mdhd.p + (long_ ? 20 : 12));
    const uint64_t mediaLength = long_ ? Be64(mdhd.p + 24) : Be32(mdhd.p + 16);
    const Body stsz = child(stbl.p, stbl.p + stbl.n, "stsz");
    const Body stts = child(stbl.p, stbl.p + stbl.n, "stts");
    const Body stsc = child(stbl.p, stbl.p + stbl.n, "stsc");
    Body stco = child(stbl.p, stbl.p + stbl.n, "stco");
    if (!stco.p) stco = child(stbl.p, stbl.p + stbl.n, "co64");
    // The samples the size table and the time table count, where both agree, against those
    // the sample-to-chunk table puts into the chunks.
    if (stsz.n >= 12 && stts.n >= 8 && stsc.n >= 8 && stco.n >= 8) {
        const uint64_t sized = Be32(stsz.p + 8);
        uint64_t timed = 0;
        const uint32_t entries = Be32(stts.p + 4);
        if (uint64_t(entries) * 8 + 8 <= stts.n)
            for (uint32_t k = 0; k < entries; ++k) {
                timed += Be32(stts.p + 8 + 8 * k);
            }
        const uint64_t chunks = Be32(stco.p + 4);
        const uint32_t runs = Be32(stsc.p + 4);
        uint64_t placed = 0;
        bool ordered = uint64_t(runs) * 12 + 8 <= stsc.n && runs > 0;
        for (uint32_t k = 0; ordered && k < runs; ++k) {
            const uint64_t first = Be32(stsc.p + 8 + 12 * k);
            const uint64_t next = k + 1 < runs ? Be32(stsc.p + 20 + 12 * k) : chunks + 1;
            ordered = first >= 1 && next > first && next <= chunks + 1;
            if (ordered) placed += (next - first) * Be32(stsc.p + 12 + 12 * k);
        }
        if (ordered && sized > 0 && sized == timed && placed != sized) return true;
    }
    // One edit of the track's media: where it starts in the media and how long it plays must lie
    // within the media's length (a tick of the movie's scale for rounding).
    const Body edts = child(sound.p, sound.p + sound.n, "edts");
    const Body elst = edts.p ? child(edts.p, edts.p + edts.n, "elst") : Body{};
    // (Only where the media's timescale is the sample rate its sound description states: a
    // damaged timescale is mended apart, and the edit's length is in the movie's.)
    const Body stsd = child(stbl.p, stbl.p + stbl.n, "stsd");
    const uint32_t rate = stsd.n >= 8 + 36 ? Be32(stsd.p + 8 + 32) >> 16 : 0;
    if (elst.n >= 8 && mediaScale > 0 && mediaScale == rate && mediaLength > 0) {
        const bool wide = elst.p[0] == 1;
        const size_t entry = wide ? 20 : 12;
        if (Be32(elst.p + 4) == 1 && elst.n >= 8 + entry) {
            const uint64_t length = wide ? Be64(elst.p + 8) : Be32(elst.p + 8);
            const int64_t start =
                wide ? int64_t(Be64(elst.p + 16)) : int64_t(int32_t(Be32(elst.p + 12)));
            const double played = double(length) * double(mediaScale) / movieScale;
            if (start >= 0 && length > 0 &&
                double(start) + played >
                    double(mediaLength) + double(mediaScale) / movieScale + 1.0)
                return true;
        }
    }
    return false;
}
} // namespace

bool File::StatedStart(double& seconds) {
    const char* name = input_->iformat ? input_->iformat->name : nullptr;
    if (!name) return false;
    const double tick = double(timeBase_.num) / timeBase_.den;
    // MP4 and QuickTime: the sample table lists every packet, read or not. An MPEG transport
    // stream: the first stamp found (a packet whose sound is lost keeps its stamp).
    if (std::strstr(name, "mp4") || std::strcmp(name, "mpegts") == 0) {
        const AVStream* stream = input_->streams[stream_];
        if (stream->start_time == AV_NOPTS_VALUE) return false;
        seconds = double(stream->start_time) * tick;
        return true;
    }
    // ASF sound alone: its time 0 (the demultiplexer takes the header's preroll off every
    // stamp), where its first data packet lies. (Beside a picture the sound may start later.
    // Checked lossless sound fails at damage instead.)
    if (std::strcmp(name, "asf") == 0) {
        if (checked_) return false;
        for (unsigned i = 0; i < input_->nb_streams; ++i)
            if (input_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                !(input_->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
                return false;
        seconds = 0;
        return true;
    }
    // AVI read by its chunks: the chunk whose frame a decoder gives first (Vorbis's first packet
    // gives none), from the index, also when that chunk is lost. (A WMA decoder's first frame
    // lies two frames before its stamp, which reading takes off; checked lossless sound whose
    // first chunks are lost starts after their silence, as its chunk places it.)
    if (avi_) {
        const AVCodecID id = input_->streams[stream_]->codecpar->codec_id;
        int64_t units = 0;
        if (!avi_->UnitsOfChunk(id == AV_CODEC_ID_VORBIS ? 1 : 0, units)) return false;
        seconds = double(units) * avi_->Scale() / avi_->Rate();
        return true;
    }
    // Matroska: the cues, which the demultiplexer reads at its first seek (a second opening,
    // so that reading starts where it does).
    if (std::strstr(name, "matroska")) {
        LibavInputPtr input = OpenLibavInput(api_, path_, kept_);
        const AVCodec* decoder = nullptr;
        const int index = PickLibavStream(api_, input.get(), AVMEDIA_TYPE_AUDIO, decoder);
        AVStream* stream = input->streams[index];
        const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        // (Found by their ID first: bytes lost before the cues move them away from where the
        // seek head states them, and the demultiplexer then indexes the blocks it reads.)
        // (The demultiplexer keeps no track numbers: tracks are numbered in their order, as
        // written; a track another writer numbered otherwise finds no cue of its own.)
        if (int64_t cue = 0; MatroskaFirstCueFound(kept_, int64_t(index) + 1, cue)) {
            seconds = double(std::min(cue, start)) * tick;
            return true;
        }
        if (api_.av_seek_frame(input.get(), index, start, AVSEEK_FLAG_BACKWARD) < 0) return false;
        if (api_.avformat_index_get_entries_count(stream) <= 0) return false;
        const AVIndexEntry* first = api_.avformat_index_get_entry(stream, 0);
        if (!first || first->timestamp == AV_NOPTS_VALUE) return false;
        seconds = double(std::min(first->timestamp, start)) * tick;
        return true;
    }
    return false;
}

namespace {
// The first sample of the FLAC frame whose header starts `h` (`n` bytes): the sample number a
// frame of a stream of varying blocks holds, or the frame number times `block` (`block` 0: the
// frame's own size, which `own` gets); -1 when `h` holds no frame header.
int64_t FlacFrameSample(const uint8_t* h, int n, int64_t block, int64_t& own) {
    own = 0;
    if (!h || n < 6 || h[0] != 0xFF || (h[1] & 0xFE) != 0xF8) return -1;
    // The number, coded as UTF-8 codes characters (up to seven bytes, 36 bits).
    int at = 4;
    const uint8_t lead = h[at++];
    int more = 0;
    if (lead >= 0x80) {
        while (more < 7 && (lead << (more + 1)) & 0x80)
            ++more;
        if (more == 0 || more > 6 || at + more > n) return -1;
    }
    int64_t number = lead >= 0x80 ? lead & (0x3F >> more) : lead;
    for (int i = 0; i < more; ++i) {
        if ((h[at] & 0xC0) != 0x80) return -1;
        number = number << 6 | (h[at++] & 0x3F);
    }
    const int code = h[2] >> 4;
    if (code == 1)
        own = 192;
    else if (code >= 2 && code <= 5)
        own = int64_t(576) << (code - 2);
    else if (code == 6 && at < n)
        own = int64_t(h[at]) + 1;
    else if (code == 7 && at + 1 < n)
        own = (int64_t(h[at]) << 8 | h[at + 1]) + 1;
    else if (code >= 8)
        own = int64_t(256) << (code - 8);
    if (h[1] & 1) return number;
    const int64_t size = block > 0 ? block : own;
    return size > 0 ? number * size : -1;
}
// Whether `h` (`n` bytes) begins with a whole FLAC frame header: its fields end in the
// checksum they hold.
bool FlacHeaderWhole(const uint8_t* h, int n) {
    if (!h || n < 6 || h[0] != 0xFF || (h[1] & 0xFE) != 0xF8) return false;
    int at = 4;
    if (h[at] >= 0x80) {
        int more = 0;
        while (more < 7 && (h[at] << (more + 1)) & 0x80)
            ++more;
        at += more;
    }
    ++at;
    const int block = h[2] >> 4, rate = h[2] & 0x0F;
    at += block == 6 ? 1 : block == 7 ? 2 : 0;
    at += rate == 12 ? 1 : (rate == 13 || rate == 14) ? 2 : 0;
    if (at >= n) return false;
    uint8_t crc = 0;
    for (int i = 0; i < at; ++i) {
        crc ^= h[i];
        for (int k = 0; k < 8; ++k)
            crc = uint8_t(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc == h[at];
}

// FLAC in Ogg whose page stamps (granule positions) lie a distance from the frames' own
// numbers other than the first frame's (a stream copied from a later point, its stamps counted
// from a start the copy does not begin on): where the stream holds its first frame (its header
// pages followed by its first page of sound, every page whole and numbered in turn) and every
// stamp lies the same distance from the number of the frame that follows it, the numbers place
// the frames. `base` gets the first frame's number, `shift` how far each stamp lies before the
// place the numbers give. The first 4 MiB and the last MiB are walked.
bool OggFlacNumbersAgree(int fd, int64_t block, int64_t& base, int64_t& shift) {
    using namespace Bap::oggpages;
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size <= 0) return false;
    const int64_t size = st.st_size;
    std::vector<uint8_t> bytes;
    auto read = [&](int64_t from, int64_t count) {
        bytes.resize(size_t(count));
        const ssize_t got = ::pread(fd, bytes.data(), size_t(count), off_t(from));
        bytes.resize(got > 0 ? size_t(got) : 0);
    };
    // The sample number at a packet's start, or -1 when no whole frame header begins it.
    auto numberAt = [&](size_t at) -> int64_t {
        const int n = int(std::min<size_t>(16, bytes.size() - at));
        int64_t own = 0;
        return FlacHeaderWhole(bytes.data() + at, n)
                   ? FlacFrameSample(bytes.data() + at, n, block, own)
                   : -1;
    };
    int64_t distance = INT64_MIN;
    int agreeing = 0;
    // Walks the whole pages in `bytes`: from the start (`first`: the headers and first frame
    // are checked too), or from a later place (the first page found).
    auto walk = [&](bool first) {
        uint32_t serial = 0, sequence = 0;
        bool started = false;
        int64_t headers = -1, packets = 0;
        // (The last page's stamp whose next packet has not begun yet.)
        int64_t pending = INT64_MIN;
        for (size_t at = 0; at + 27 <= bytes.size();) {
            Page page;
            if (!PageAt(bytes, at, page)) {
                if (first) return !started ? false : true;
                ++at;
                pending = INT64_MIN;
                continue;
            }
            const size_t segments = bytes[at + 26];
            const uint8_t* lacing = bytes.data() + at + 27;
            size_t body = at + 27 + segments;
            if (started && (page.serial != serial || page.sequence != sequence + 1)) {
                if (first || page.serial != serial) return !first;
                pending = INT64_MIN;
            }
            if (!started) {
                if (first && (!(page.flags & 0x02) || page.sequence != 0 || segments == 0 ||
                              lacing[0] < 13 ||
                              std::memcmp(&bytes[body],
                                          "\x7F"
                                          "FLAC",
                                          5) != 0))
                    return false;
                started = true;
                serial = page.serial;
                if (first) headers = 1 + (int64_t(bytes[body + 7]) << 8 | bytes[body + 8]);
            }
            sequence = page.sequence;
            // Packets that begin on this page: not the first one of a continued page.
            bool begins = !(page.flags & 0x01);
            for (size_t i = 0; i < segments; ++i) {
                if (begins) {
                    ++packets;
                    const bool sound = !first || packets > headers;
                    if (sound) {
                        const int64_t number = numberAt(body);
                        if (first && packets == headers + 1) {
                            // The first frame begins the page after the headers.
                            if (number < 0 || i != 0) return false;
                            base = number;
                        }
                        if (pending != INT64_MIN && number >= 0) {
                            const int64_t d = number - pending;
                            if (distance != INT64_MIN && d != distance) return false;
                            distance = d;
                            ++agreeing;
                        }
                        pending = INT64_MIN;
                    }
                }
                begins = lacing[i] < 255;
                body += lacing[i];
            }
            if (page.granule != -1 && (!first || packets > headers)) pending = page.granule;
            at += page.size;
        }
        return true;
    };
    base = -1;
    read(0, std::min<int64_t>(size, int64_t(4) << 20));
    if (!walk(true) || base < 0) return false;
    if (size > int64_t(4) << 20) {
        const int64_t from = std::max<int64_t>(int64_t(4) << 20, size - (int64_t(1) << 20));
        read(from, size - from);
        if (!walk(false)) return false;
    }
    if (agreeing < 2 || distance == INT64_MIN || distance == base) return false;
    shift = distance - base;
    return true;
}

} // namespace

bool File::OutsideAviChunks(void* file, const AVPacket* packet) {
    const File& self = *static_cast<const File*>(file);
    return packet->pos >= 0 && packet->size > 0 && !self.avi_->Within(packet->pos, packet->size);
}

bool File::PacketLeftOut(void* file, const AVPacket* packet) {
    auto* self = static_cast<File*>(file);
    if (self->avi_ && OutsideAviChunks(file, packet)) return true;
    if (!self->blockRepeats_ || !self->packetRepeats_.Repeats(packet)) return false;
    if (self->measuring_) return true;
    // Said at its stamp, counted from where the first frame lies (before it: from the stream's
    // start), for as long as the packet lasts.
    const int rate = self->format_.Rate();
    const double tick = double(self->stampBase_.num) / self->stampBase_.den;
    const double seconds = double(packet->pts) * tick;
    const double from = self->position_ >= 0 && !self->atOrigin_ ? self->origin_
                        : self->startKnown_                      ? self->streamStart_
                                                                 : 0.0;
    const AVCodecParameters* par = self->input_->streams[self->stream_]->codecpar;
    int64_t count = packet->duration > 0  ? std::llround(double(packet->duration) * tick * rate)
                    : par->frame_size > 0 ? par->frame_size
                                          : self->lastCount_;
    for (const auto& said : self->repeatsSaid_)
        if (said.first == packet->pts) return true;
    const Bap::ReadLoss loss{
        Bap::ReadLoss::Repeated,
        std::max<int64_t>(0, std::llround((seconds - from) * rate) -
                                 (self->fineStamps_ ? 0 : self->phase_.Offset())),
        std::max<int64_t>(count, 0)};
    self->repeatsSaid_.emplace_back(packet->pts, loss);
    self->AddLoss(loss.kind, loss.frame, loss.frames);
    return true;
}

int StampOrder::Read(const LibavApi& api, AVFormatContext* input, int stream, AVPacket* packet) {
    const auto handOut = [&](const AVPacket* p) {
        if (p->stream_index != stream) return;
        if (p->pts == AV_NOPTS_VALUE) {
            stamp_ = AV_NOPTS_VALUE;
            step_ = 0;
            return;
        }
        step_ = stamp_ != AV_NOPTS_VALUE ? p->pts - stamp_ : int64_t(0);
        stamp_ = p->pts;
    };
    if (holding_) {
        std::swap(*packet, *held_);
        holding_ = false;
        handOut(packet);
        return 0;
    }
    const int result = api.av_read_frame(input, packet);
    if (result < 0) return result;
    // (Until two packets were handed out: the packet's own duration, or the codec's frame.)
    const AVStream* s = input->streams[stream];
    const AVCodecParameters* par = s->codecpar;
    const double tick = double(s->time_base.num) / s->time_base.den;
    const int64_t last = stamp_;
    const int64_t step = step_ > 0              ? step_
                         : packet->duration > 0 ? packet->duration
                         : par->frame_size > 0 && par->sample_rate > 0
                             ? std::llround(double(par->frame_size) / par->sample_rate / tick)
                             : 0;
    // (Stamps in whole ticks round each step by up to a tick.)
    const auto near = [](int64_t a, int64_t b) { return std::llabs(a - b) <= 2; };
    if (packet->stream_index != stream || packet->pts == AV_NOPTS_VALUE || last == AV_NOPTS_VALUE ||
        step <= 2 || !near(packet->pts - last, 2 * step)) {
        handOut(packet);
        return 0;
    }
    // A block two steps on from the last: where the next block of the stream lies between
    // them, the two were swapped.
    if (api.av_read_frame(input, held_) < 0) {
        handOut(packet);
        return 0;
    }
    holding_ = true;
    if (held_->stream_index == stream && held_->pts != AV_NOPTS_VALUE &&
        near(held_->pts - last, step) && near(packet->pts - held_->pts, step) &&
        held_->pts < packet->pts)
        std::swap(*packet, *held_);
    handOut(packet);
    return 0;
}

void StampOrder::Reset(const LibavApi& api) noexcept {
    if (holding_ && held_) api.av_packet_unref(held_);
    holding_ = false;
    stamp_ = AV_NOPTS_VALUE;
    step_ = 0;
}

int File::ReadInStampOrder(void* file, AVPacket* packet) {
    auto* self = static_cast<File*>(file);
    return self->stampOrder_.Read(self->api_, self->input_.get(), self->stream_, packet);
}

void File::TakeFlacNumber(void* file, const AVPacket* packet) {
    auto* self = static_cast<File*>(file);
    int64_t own = 0;
    self->takenNumber_ = FlacFrameSample(packet->data, packet->size, self->flacBlock_, own);
    // (Without a stated block, the first frame's: all but the last are of its size.)
    if (self->flacBlock_ <= 0 && self->takenNumber_ == 0) self->flacBlock_ = own;
}

namespace {
// What an ASF file's data packets (all of one size, their count stated in the header) show of
// its end: whether packets are missing at the end of the file or its last packet's header does
// not hold together, and when the last piece of the sound stream `number` starts (stream time
// in milliseconds, -1 when no packet near the end says). (The demultiplexer ends without a word
// where the data does.)
struct AsfEnd {
    bool lost = false;
    int64_t lastStart = -1;
};
AsfEnd WalkAsfEnd(int fd, int number) {
    AsfEnd end;
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return end;
    const int64_t size = int64_t(st.st_size);
    auto read = [&](int64_t at, uint8_t* to, size_t n) {
        return at >= 0 && at + int64_t(n) <= size && ::pread(fd, to, n, off_t(at)) == ssize_t(n);
    };
    auto u16 = [](const uint8_t* p) { return int64_t(p[0]) | int64_t(p[1]) << 8; };
    auto u32 = [&](const uint8_t* p) { return u16(p) | u16(p + 2) << 16; };
    auto u64 = [&](const uint8_t* p) { return u32(p) | u32(p + 4) << 32; };
    static const uint8_t kHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                        0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    static const uint8_t kProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                            0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    static const uint8_t kData[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                      0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    uint8_t h[104];
    if (!read(0, h, 30) || std::memcmp(h, kHeader, 16) != 0) return end;
    const int64_t headerSize = u64(h + 16);
    const int64_t objects = u32(h + 24);
    int64_t packets = 0, packetSize = 0, preroll = 0;
    for (int64_t at = 30, i = 0; i < objects && at + 24 <= headerSize; ++i) {
        if (!read(at, h, 24)) return end;
        const int64_t objectSize = u64(h + 16);
        if (objectSize < 24) return end;
        if (std::memcmp(h, kProperties, 16) == 0 && read(at, h, 104)) {
            packets = u64(h + 56);
            preroll = u64(h + 80);
            packetSize = u32(h + 92) == u32(h + 96) ? u32(h + 92) : 0;
        }
        at += objectSize;
    }
    if (packetSize < 32 || !read(headerSize, h, 50) || std::memcmp(h, kData, 16) != 0) return end;
    // The count is stated twice, and the data object's size holds it too: a count that
    // disagrees with the other two where they agree is damaged.
    const int64_t dataPackets = u64(h + 40);
    const int64_t dataSize = u64(h + 16);
    const int64_t bySize =
        dataSize > 50 && (dataSize - 50) % packetSize == 0 ? (dataSize - 50) / packetSize : -1;
    if (packets != dataPackets && packets != bySize && dataPackets == bySize) packets = dataPackets;
    if (packets <= 0) return end;
    const int64_t first = headerSize + 50;
    // Packets missing: the file is cut (or bytes were taken out before its end).
    if (size < first || packets > (size - first) / packetSize) {
        end.lost = true;
        return end;
    }
    // The last packets, from the end: the last piece of the stream found, and whether the last
    // packet's header holds together (its error correction bytes as the first packet's).
    std::vector<uint8_t> p(size_t(packetSize), 0);
    uint8_t firstHead[3] = {};
    if (!read(first, firstHead, 3)) return end;
    for (int64_t k = packets - 1; k >= 0 && k >= packets - 16; --k) {
        if (!read(first + k * packetSize, p.data(), p.size())) return end;
        if (std::memcmp(p.data(), firstHead, (firstHead[0] & 0x80) ? 3 : 1) != 0) {
            if (k == packets - 1) end.lost = true;
            return end;
        }
        size_t q = (p[0] & 0x80) ? 1 + (p[0] & 0x0F) : 0;
        if (q + 2 > p.size()) return end;
        const uint8_t lengths = p[q], properties = p[q + 1];
        q += 2;
        bool broken = false;
        auto field = [&](int type) -> int64_t {
            const size_t n = type == 3 ? 4 : size_t(type);
            if (q + n > p.size()) {
                broken = true;
                return 0;
            }
            const int64_t v = n == 0 ? 0 : n == 1 ? p[q] : n == 2 ? u16(&p[q]) : u32(&p[q]);
            q += n;
            return v;
        };
        field((lengths >> 5) & 3);
        field((lengths >> 1) & 3);
        const int64_t padding = field((lengths >> 3) & 3);
        q += 6; // send time, duration
        int payloads = 1, lengthType = -1;
        if (lengths & 1) {
            if (q >= p.size()) return end;
            payloads = p[q] & 0x3F;
            lengthType = p[q] >> 6;
            ++q;
        }
        int64_t last = -1;
        for (int i = 0; i < payloads && !broken; ++i) {
            if (q >= p.size()) break;
            const int stream = p[q++] & 0x7F;
            // (Streams are numbered from 1: a payload of stream 0 is damaged bytes.)
            if (stream == 0) {
                broken = true;
                break;
            }
            field((properties >> 4) & 3);
            field((properties >> 2) & 3);
            const int64_t replicated = field(properties & 3);
            int64_t time = -1;
            if (replicated >= 8 && q + 8 <= p.size()) time = u32(&p[q + 4]);
            q += size_t(replicated);
            const int64_t bytes =
                lengthType >= 0 ? field(lengthType) : int64_t(p.size()) - int64_t(q) - padding;
            if (broken || bytes < 0 || q + size_t(bytes) > p.size()) {
                broken = true;
                break;
            }
            q += size_t(bytes);
            if (stream == number && time >= preroll) last = time - preroll;
        }
        if (broken) {
            if (k == packets - 1) end.lost = true;
            return end;
        }
        if (last >= 0) {
            end.lastStart = last;
            return end;
        }
    }
    return end;
}
} // namespace

namespace {
// Whether an MPEG program stream was cut: its last packet (after its last start code) states
// more bytes than the file holds after it, or bytes follow it that are no whole packet (a start
// code cut off). A whole file ends with its last packet's bytes, or its end code.
bool ProgramStreamCut(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size < 16) return false;
    const int64_t size = int64_t(st.st_size);
    const int64_t from = std::max<int64_t>(0, size - 65536);
    std::vector<uint8_t> b(size_t(size - from));
    if (::pread(fd, b.data(), b.size(), off_t(from)) != ssize_t(b.size())) return false;
    for (size_t i = b.size() - 4; i-- > 0;) {
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1 || b[i + 3] < 0xB9) continue;
        const uint8_t code = b[i + 3];
        if (code == 0xB9) return false;
        // (A pack header: MPEG-2's 14 bytes and its stuffing, MPEG-1's 12.)
        if (code == 0xBA) {
            const bool mpeg2 = i + 4 < b.size() && (b[i + 4] & 0xC0) == 0x40;
            const size_t need = mpeg2 ? 14 + (i + 13 < b.size() ? (b[i + 13] & 7) : 0) : 12;
            return i + need != b.size();
        }
        if (i + 6 > b.size()) return true;
        const size_t length = size_t(b[i + 4]) << 8 | b[i + 5];
        return i + 6 + length != b.size();
    }
    return false;
}
} // namespace

int64_t FramesBeforeStamp(AVCodecID id, int64_t frameLength) {
    // (The decoder holds back two frames: what a packet gives is the sound of the frame two
    // before it, and its first two packets give nothing.)
    if (id == AV_CODEC_ID_WMAV1 || id == AV_CODEC_ID_WMAV2) return 2 * frameLength;
    return 0;
}

bool File::FirstPacketSeconds(double& seconds, int64_t* pos) {
    LibavInputPtr input = OpenLibavInput(api_, path_);
    const AVCodec* decoder = nullptr;
    const int index = PickLibavStream(api_, input.get(), AVMEDIA_TYPE_AUDIO, decoder);
    LibavPacketPtr packet(api_.av_packet_alloc(), LibavPacketCloser{&api_});
    if (!packet) throw Berr::Exception(Berr::OutOfMemory);
    for (int read = 0; read < 4096 && api_.av_read_frame(input.get(), packet.get()) >= 0; ++read) {
        const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        const bool own = packet->stream_index == index;
        const int64_t at = packet->pos;
        api_.av_packet_unref(packet.get());
        if (!own) continue;
        if (stamp == AV_NOPTS_VALUE) return false;
        seconds = double(stamp) * timeBase_.num / timeBase_.den;
        if (pos) *pos = at;
        return true;
    }
    return false;
}

bool File::MatroskaFirstBlockLate(double& seconds) {
    int64_t pos = -1;
    if (!FirstPacketSeconds(seconds, &pos) || pos < 0 || kept_ < 0) return false;
    // (A block begins with its track's number, then its time from its cluster's, 16 bits.)
    uint8_t b[8] = {};
    if (::pread(kept_, b, sizeof b, off_t(pos)) != ssize_t(sizeof b)) return false;
    int length = 0;
    EbmlNumber(b, b + sizeof b, false, length);
    if (length <= 0 || length > 4) return false;
    const int16_t relative = int16_t(uint16_t(b[length]) << 8 | b[length + 1]);
    return relative > 0;
}

bool File::MatroskaOutputWithheld(double seconds, double& first) {
    LibavInputPtr input = OpenLibavInput(api_, path_, kept_);
    const AVCodec* decoder = nullptr;
    const int index = PickLibavStream(api_, input.get(), AVMEDIA_TYPE_AUDIO, decoder);
    const double tick =
        double(input->streams[index]->time_base.num) / input->streams[index]->time_base.den;
    LibavPacketPtr packet(api_.av_packet_alloc(), LibavPacketCloser{&api_});
    if (!packet) throw Berr::Exception(Berr::OutOfMemory);
    // (Among the first four packets of the stream.)
    int own = 0;
    bool found = false;
    for (int read = 0; own < 4 && read < 4096 && api_.av_read_frame(input.get(), packet.get()) >= 0;
         ++read) {
        const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        const bool ours = packet->stream_index == index;
        api_.av_packet_unref(packet.get());
        if (!ours) continue;
        if (stamp == AV_NOPTS_VALUE) return false;
        if (own++ == 0) {
            first = double(stamp) * tick;
            continue;
        }
        if (std::abs(double(stamp) * tick - seconds) <= tick / 2) found = true;
    }
    return found && first < seconds;
}

bool File::MatroskaEndLost() {
    LibavInputPtr input = OpenLibavInput(api_, path_, kept_);
    const AVCodec* decoder = nullptr;
    const int index = PickLibavStream(api_, input.get(), AVMEDIA_TYPE_AUDIO, decoder);
    const AVStream* stream = input->streams[index];
    // The track's end as stated: its "DURATION" tag (the segment's duration, which is the
    // longest track's, only for sound alone).
    const double tick = double(stream->time_base.num) / stream->time_base.den;
    // (The stated length is where the last block ends, in the track's time.)
    double stated = -1;
    if (const AVDictionaryEntry* tag = api_.av_dict_get(stream->metadata, "DURATION", nullptr, 0)) {
        unsigned hours = 0, minutes = 0;
        double secs = 0;
        if (tag->value && std::sscanf(tag->value, "%u:%u:%lf", &hours, &minutes, &secs) == 3 &&
            minutes < 60 && secs >= 0 && secs < 60)
            stated = hours * 3600.0 + minutes * 60.0 + secs;
    }
    if (stated <= 0 && input->nb_streams == 1 && input->duration > 0)
        stated = double(input->duration) * 1e-6;
    if (stated <= 0) return false;
    // The last block read, from the last seconds on (the cues place them), or from the start.
    const int64_t near = int64_t(std::floor((stated - 10.0) / tick));
    if (near > 0) api_.av_seek_frame(input.get(), index, near, AVSEEK_FLAG_BACKWARD);
    LibavPacketPtr packet(api_.av_packet_alloc(), LibavPacketCloser{&api_});
    if (!packet) throw Berr::Exception(Berr::OutOfMemory);
    LibavCodecPtr codec = OpenLibavDecoder(api_, decoder, input->streams[index]);
    LibavFramePtr frame(api_.av_frame_alloc(), LibavFrameCloser{&api_});
    if (!frame) throw Berr::Exception(Berr::OutOfMemory);
    double end = -1;
    while (api_.av_read_frame(input.get(), packet.get()) >= 0) {
        const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (packet->stream_index == index && stamp != AV_NOPTS_VALUE) {
            double length = double(packet->duration) * tick;
            // (A block without a duration lasts what it decodes to.)
            if (packet->duration <= 0 && api_.avcodec_send_packet(codec.get(), packet.get()) >= 0)
                while (api_.avcodec_receive_frame(codec.get(), frame.get()) == 0) {
                    if (frame->sample_rate > 0)
                        length = double(frame->nb_samples) / frame->sample_rate;
                    api_.av_frame_unref(frame.get());
                }
            end = std::max(end, double(stamp) * tick + length);
        }
        api_.av_packet_unref(packet.get());
    }
    // The stated length counts in the file's own stamps, where the demultiplexer moved every
    // stamp earlier by the codec's delay (Opus's pre-skip, rounded to the tick): a file cut
    // from another by stream copy starts its blocks at 0 and ends them at its stated length.
    if (const AVCodecParameters* par = stream->codecpar;
        end >= 0 && par->initial_padding > 0 && par->sample_rate > 0)
        end += std::round(double(par->initial_padding) / par->sample_rate / tick) * tick;
    // (Stamps and the stated length are both rounded to the tick.)
    return end >= 0 && stated - end > 1.5 * std::max(tick, 0.001);
}

int64_t File::LostBefore(int64_t pos, int64_t end, int count, bool& unsure) {
    // (A damaged header that swallowed the next frame: its own frame is the one lost.)
    if (std::find(swallowed_.begin(), swallowed_.end(), std::pair(end, pos)) != swallowed_.end()) {
        unsure = false;
        return count;
    }
    if (bytesPerFrame_ > 0) {
        // Bytes short of a frame (the tail of one whose start was lost, or a frame cut short by
        // the next header) held a frame too; how many whole frames went with them when bytes
        // were deleted, nothing shows.
        const int64_t whole = WholeFramesIn(pos - end);
        unsure = double(pos - end) - double(whole) * bytesPerFrame_ > 2;
        return (whole + (unsure ? 1 : 0)) * count;
    }
    if (pos <= end) {
        unsure = false;
        return 0;
    }
    // ADTS frames whose sync was damaged mostly keep their length fields: frames that lead from
    // the end of the last one exactly to this one are the frames lost.
    if (const int64_t chained = AdtsFramesBetween(end, pos); chained > 0) {
        unsure = false;
        return chained * count;
    }
    // Otherwise the average frame estimates them: bytes of a header's size or more held one
    // at least.
    unsure = true;
    const double average = byteRate_ * count / format_.Rate();
    const int64_t frames = average > 0 ? std::llround(double(pos - end) / average) : 0;
    return std::max<int64_t>(frames, pos - end >= kAdtsHeader ? 1 : 0) * count;
}

int64_t File::WholeFramesIn(int64_t bytes) const {
    // (Within two bytes: a rate whose frames alternate in size by a padding byte.)
    return bytesPerFrame_ > 0 ? int64_t(std::floor((double(bytes) + 2) / bytesPerFrame_)) : 0;
}

int64_t File::AdtsFramesBetween(int64_t from, int64_t to) {
    if (!rawFile_ || input_->streams[stream_]->codecpar->codec_id != AV_CODEC_ID_AAC ||
        to - from < kAdtsHeader || to - from > (int64_t(1) << 16))
        return 0;
    std::vector<uint8_t> bytes(size_t(to - from) + kAdtsHeader);
    if (::fseeko(rawFile_.get(), off_t(from), SEEK_SET) != 0 ||
        std::fread(bytes.data(), 1, bytes.size(), rawFile_.get()) != bytes.size())
        return 0;
    // (The fields every frame of the stream shares, from the frame at `to`: profile, rate,
    // channels.)
    const uint8_t* next = bytes.data() + (to - from);
    if (FrameBytesAt(AV_CODEC_ID_AAC, next, kAdtsHeader) <= 0) return 0;
    int64_t frames = 0;
    for (int64_t at = 0; at < to - from; ++frames) {
        const uint8_t* h = bytes.data() + at;
        if (to - from - at < kAdtsHeader || (h[2] & 0xFD) != (next[2] & 0xFD) ||
            (h[3] & 0xC0) != (next[3] & 0xC0))
            return 0;
        const int64_t length = int64_t(h[3] & 0x03) << 11 | int64_t(h[4]) << 3 | h[5] >> 5;
        if (length < kAdtsHeader) return 0;
        at += length;
        if (at > to - from) return 0;
    }
    return frames;
}

bool File::AdtsHeadersWhole(int64_t from, int64_t to) {
    if (!rawFile_ || input_->streams[stream_]->codecpar->codec_id != AV_CODEC_ID_AAC ||
        to - from < kAdtsHeader || to - from > (int64_t(1) << 16))
        return false;
    for (int64_t at = from; at < to;) {
        const int64_t length = OwnBytes(at);
        if (length < kAdtsHeader) return false;
        at += length;
        if (at > to) return false;
    }
    return true;
}

Bap::AudioFile* File::New() {
    if (!LoadLibavAudio()) return nullptr;
    return new (std::nothrow) File(LibavAudio());
}

bool LeftToFlacPlugin(const wchar_t* path, const uint8_t* head, int count) {
    if (!path || !head || count < 4) return false;
    bool flac = std::memcmp(head, "fLaC", 4) == 0;
    if (!flac && count >= 10 && std::memcmp(head, "ID3", 3) == 0) {
        // A native stream after an ID3v2 tag: the tag's syncsafe size, its footer, then "fLaC".
        const int64_t size = (int64_t(head[6] & 0x7F) << 21) | (int64_t(head[7] & 0x7F) << 14) |
                             (int64_t(head[8] & 0x7F) << 7) | int64_t(head[9] & 0x7F);
        const int64_t at = 10 + size + ((head[5] & 0x10) ? 10 : 0);
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
            std::fopen(Text::ToUtf8(path).c_str(), "rb"), std::fclose);
        char magic[4] = {};
        flac = file && ::fseeko(file.get(), off_t(at), SEEK_SET) == 0 &&
               std::fread(magic, 1, 4, file.get()) == 4 && std::memcmp(magic, "fLaC", 4) == 0;
    }
    if (!flac) return false;
    const AudioManager* manager = AudioManager::Instance();
    return manager && manager->PluginReads(L"flac");
}

double File::SoundStatedSeconds(const AVFormatContext* input, const AVStream* stream) const {
    bool video = false;
    for (unsigned i = 0; i < input->nb_streams; ++i)
        video = video || (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                          !(input->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC));
    if (video) {
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            return double(stream->duration) * stream->time_base.num / stream->time_base.den;
        // Matroska states a stream's length only as its "DURATION" tag ("00:00:01.504000000").
        const AVDictionaryEntry* tag = api_.av_dict_get(stream->metadata, "DURATION", nullptr, 0);
        unsigned hours = 0, minutes = 0;
        double secs = 0;
        if (tag && tag->value &&
            std::sscanf(tag->value, "%u:%u:%lf", &hours, &minutes, &secs) == 3 && minutes < 60 &&
            secs >= 0 && secs < 60) {
            const double total = hours * 3600.0 + minutes * 60.0 + secs;
            if (total > 0) return total;
        }
    }
    return LibavStatedSeconds(input, stream);
}

double File::SecondsTheFileHolds(const AVCodecParameters& par, int rate, int channels) const {
    struct stat st {};
    if (kept_ < 0 || ::fstat(kept_, &st) != 0 || st.st_size <= 0 || rate <= 0) return -1;
    const double bits = double(st.st_size) * 8;
    // Plain samples take their own bits a frame.
    const bool plain =
        par.codec_id >= AV_CODEC_ID_PCM_S16LE && par.codec_id < AV_CODEC_ID_ADPCM_IMA_QT;
    if (plain && par.bits_per_coded_sample > 0 && channels > 0)
        return bits / (double(par.bits_per_coded_sample) * channels * rate);
    // Coded sound takes at least a byte a packet, a packet at most a codec's frame (8,192
    // samples where its frames vary).
    const double frame = par.frame_size > 0 ? par.frame_size : 8192.0;
    return bits / 8 * frame / rate;
}

bool File::Probe(const wchar_t* path, const uint8_t* head, int count, const wchar_t*) {
    if (!path || LeftToFlacPlugin(path, head, count) || !LoadLibavAudio()) return false;
    File probe(LibavAudio());
    return probe.Open(path, 0) == 0;
}

FormatEntry File::Entry() {
    return FormatEntry{Format::FamilyName,
                       L"mpg, mpa, mp1, mp2, vob, mob, m2t, amr, swf, flv, webm", Bap::CanRead,
                       &File::Probe, &File::New};
}

File::~File() {
    Reset();
}

void File::Reset() noexcept {
    stampOrder_.Reset(api_);
    inStampOrder_ = false;
    packet_.reset();
    peek_.reset();
    peeked_ = false;
    peekAfter_.reset();
    peekedAfter_ = false;
    frame_.reset();
    resampler_.reset();
    codec_.reset();
    input_.reset();
    if (api_.av_channel_layout_uninit) api_.av_channel_layout_uninit(&layout_);
    stream_ = -1;
    avi_.reset();
    inputFormat_ = AV_SAMPLE_FMT_NONE;
    length_ = 0;
    position_ = 0;
    target_ = -1;
    seekTries_ = 0;
    atOrigin_ = false;
    draining_ = ended_ = lostAtEnd_ = false;
    afterGap_ = 0;
    cursor_ = waiting_ = silence_ = 0;
    statedLength_ = endReported_ = false;
    countedOnly_ = false;
    transport_ = false;
    units_ = false;
    blockRepeats_ = false;
    packetRepeats_.Reset();
    repeatsSaid_.clear();
    lostPages_ = 0;
    lead_ = 0;
    originPos_ = -1;
    frameRun_ = FrameRun{};
    lastCount_ = lastUnit_ = 0;
    lateBy_ = 0;
    phase_.Reset();
    repeats_.Reset();
    countedGaps_.reset();
    byteRate_ = 0;
    bytesPerFrame_ = 0;
    frameSamples_ = 0;
    byteStart_ = -1;
    byteStamp_ = 0;
    bytesEnd_ = -1;
    posDrift_ = 0;
    dataStart_ = 0;
    byteLeadUnsure_ = false;
    leadUnsure_ = false;
    startKnown_ = false;
    streamStart_ = 0;
    rawFile_.reset();
    cutOff_ = false;
    numbered_ = false;
    numberShift_ = kShiftUnknown;
    numberFromStart_ = false;
    numbersPlace_ = false;
    numberBase_ = 0;
    ownStamps_ = false;
    flacBlock_ = 0;
    takenNumber_ = -1;
    damagedLastAt_ = -1;
    unheldLength_ = 0;
    lost_ = false;
    readFailed_ = false;
    lastPacketEnd_ = -1;
    leadWhole_ = false;
    refusedAtOrigin_ = 0;
    swallowed_.clear();
    if (kept_ >= 0) ::close(kept_);
    kept_ = -1;
}

int File::Open(const wchar_t* path, intptr_t) {
    if (input_) return Berr::NotOpen;
    const int result = Berr::Guard([&] {
        OpenOrThrow(path);
        return 0;
    });
    if (result != 0) Reset();
    return result;
}

void File::OpenOrThrow(const wchar_t* path) {
    if (!path) throw Berr::Exception(Berr::NotFound);
    path_ = path;
    kept_ = RegularFile::Open(Text::ToUtf8(path), O_RDONLY);
    if (kept_ < 0) throw Berr::Exception(Berr::NotFound);
    input_ = OpenLibavInput(api_, path, kept_);
    if (input_->iformat && input_->iformat->name &&
        std::strcmp(input_->iformat->name, "ogg") == 0 && ChainedOgg(path)) {
        NoteRefusal(L"The Ogg file chains several streams one after another; this reader reads "
                    L"only single streams");
        throw Berr::Exception(Berr::FormatChanges);
    }
    stream_ = PickLibavStream(api_, input_.get(), AVMEDIA_TYPE_AUDIO, decoder_);
    AVStream* stream = input_->streams[stream_];
    timeBase_ = stream->time_base;
    stampBase_ = timeBase_;
    avi_.reset();
    OpenDecoder();
    const int rate = codec_->sample_rate;
    const int channels = codec_->ch_layout.nb_channels;
    if (rate <= 0 || channels <= 0 || channels > kMaxChannels)
        throw Berr::Exception(Berr::BadFormat);

    // The decoder's layout, or the usual one of its channel count when it names none.
    if (codec_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        api_.av_channel_layout_default(&layout_, channels);
    else if (api_.av_channel_layout_copy(&layout_, &codec_->ch_layout) < 0)
        throw Berr::Exception(Berr::OutOfMemory);
    SetUpResampler(codec_->sample_fmt);

    frame_ = LibavFramePtr(api_.av_frame_alloc(), LibavFrameCloser{&api_});
    peek_ = LibavFramePtr(api_.av_frame_alloc(), LibavFrameCloser{&api_});
    peekAfter_ = LibavFramePtr(api_.av_frame_alloc(), LibavFrameCloser{&api_});
    packet_ = LibavPacketPtr(api_.av_packet_alloc(), LibavPacketCloser{&api_});
    if (!frame_ || !peek_ || !peekAfter_ || !packet_ || !stampOrder_.Open(api_))
        throw Berr::Exception(Berr::OutOfMemory);

    format_.Set(rate, channels, 0x20);
    // Length: the container's duration, else the stream's; a file that states neither
    // cannot be placed on the timeline. The sound of a video states its own, where the
    // container's is the longest stream's (a picture that runs on past the sound).
    double seconds = SoundStatedSeconds(input_.get(), stream);
    // A length the file's size cannot hold is no length (a damaged header field): the sound is
    // counted, and reading says at its end that the data ends before the stated end.
    unheldLength_ = 0;
    if (const double holds = SecondsTheFileHolds(*stream->codecpar, rate, channels);
        seconds >= 0 && holds >= 0 && seconds > holds) {
        unheldLength_ = int64_t(std::min(seconds, 1e12) * rate + 0.5);
        seconds = -1;
    }
    // A file that states neither (written to a pipe, or cut at a frame) is decoded to its end
    // once and counted.
    length_ = seconds >= 0 ? int64_t(seconds * rate + 0.5) : CountFrames(path);
    // A length guessed from the bit rate says nothing of where the data ends.
    statedLength_ =
        seconds >= 0 && input_->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE;
    if (length_ <= 0) throw Berr::Exception(Berr::NoAudio);
    // Stamps at least as fine as a sample place frames exactly; coarser ones (Matroska's
    // milliseconds) only to within a tick.
    fineStamps_ = double(timeBase_.num) / timeBase_.den <= 1.0 / rate;
    // AVI's chunks, as its index lists them, place the frames to the sample.
    if (input_->iformat && input_->iformat->name &&
        std::strcmp(input_->iformat->name, "avi") == 0 && ReadAviChunks()) {
        fineStamps_ = true;
        // (Its data ends before the end its list of chunks states, and no index follows it.)
        cutOff_ = avi_->Cut();
    }
    // Some containers stamp sound by their bytes, not its time (E-AC-3 in AVI: a stamp every
    // 0.032 s, six seconds apart): such stamps say nothing of where frames lie, so frames are
    // counted from the start, as every decoder hands them out, and a seek decodes from there.
    countedOnly_ = !fineStamps_ && !StampsFollowPackets();
    // FLAC's frame headers number their first samples (a frame number of a stream of fixed
    // blocks, whose size the stream information states): each frame's header holds its place,
    // in any container, so a frame the file holds twice is left out and one out of its place is
    // damage. (ASF stamps FLAC's frames by the data packets that carry them, repeating stamps.)
    // A native stream and ASF's number from the stream's start; elsewhere the numbers may start
    // later (a stream copied from a later point), and the first frame read shows how much.
    const char* const formatName = input_->iformat ? input_->iformat->name : nullptr;
    if (stream->codecpar->codec_id == AV_CODEC_ID_FLAC) {
        numbered_ = true;
        numberFromStart_ = formatName && (std::strcmp(formatName, "asf") == 0 ||
                                          std::strcmp(formatName, "flac") == 0);
        numberShift_ = numberFromStart_ ? 0 : kShiftUnknown;
        const uint8_t* info = stream->codecpar->extradata;
        const int size = stream->codecpar->extradata_size;
        const int at = size >= 42 && std::memcmp(info, "fLaC", 4) == 0 ? 8 : 0;
        if (info && size >= at + 34) {
            const int64_t least = int64_t(info[at]) << 8 | info[at + 1];
            const int64_t most = int64_t(info[at + 2]) << 8 | info[at + 3];
            if (least == most && most > 0) flacBlock_ = most;
        }
    }
    // A WavPack file stamps each block by the index of its first sample that its header holds.
    ownStamps_ = formatName && std::strcmp(formatName, "wv") == 0 &&
                 stream->codecpar->codec_id == AV_CODEC_ID_WAVPACK && fineStamps_;
    const bool ogg =
        input_->iformat && input_->iformat->name && std::strcmp(input_->iformat->name, "ogg") == 0;
    transport_ = input_->iformat && input_->iformat->name &&
                 std::strcmp(input_->iformat->name, "mpegts") == 0;
    // (Not for lossless sound, whose frames' own numbers tell a repeat.)
    blockRepeats_ = input_->iformat && input_->iformat->name &&
                    std::strstr(input_->iformat->name, "matroska") != nullptr && !numbered_ &&
                    !ownStamps_;
    packetRepeats_.Reset();
    // (Vorbis's steps vary with its blocks: its stamps tell no swap.)
    inStampOrder_ = blockRepeats_ && stream->codecpar->codec_id != AV_CODEC_ID_VORBIS;
    stampOrder_.Reset(api_);
    units_ = transport_ || (input_->iformat && input_->iformat->name &&
                            std::strcmp(input_->iformat->name, "mpeg") == 0);
    if (ogg) {
        // Pages lost before the first page of sound: the sound after them keeps its time from
        // the stream's start, the lost stretch silent. A stream whose last page is missing was
        // cut off (or its last page damaged): its end is said as such.
        const Bap::OggEnds ends = Bap::WalkOggEnds(Text::ToUtf8(path).c_str());
        lostPages_ = ends.found && !checked_ ? ends.lostPages : 0;
        cutOff_ = ends.found && !ends.closed;
        // FLAC whose page stamps lie one distance off the frames' numbers throughout: the
        // numbers place the frames, as reading from the start delivers them, and the length is
        // the last stamp moved by as much.
        int64_t base = 0, shift = 0;
        if (numbered_ && lostPages_ == 0 && OggFlacNumbersAgree(kept_, flacBlock_, base, shift)) {
            numbersPlace_ = true;
            numberBase_ = base;
            numberFromStart_ = true;
            numberShift_ = base;
            length_ += shift;
        }
    }
    // Matroska blocks lost at the end leave no gap between stamps: the track's stated end
    // shows them.
    if (input_->iformat && input_->iformat->name && std::strstr(input_->iformat->name, "matroska"))
        cutOff_ = MatroskaEndLost();
    // Elementary streams without stamps of their own (raw AC-3 and E-AC-3, MPEG audio layers I
    // and II): the demultiplexer counts the frames it parsed, so frames it could not parse
    // would move the rest earlier. At a constant bit rate every frame has the same size, and
    // its byte position places it.
    {
        const AVCodecParameters* par = stream->codecpar;
        const char* name = input_->iformat ? input_->iformat->name : nullptr;
        const bool raw = name && (std::strcmp(name, "ac3") == 0 || std::strcmp(name, "eac3") == 0 ||
                                  std::strcmp(name, "mp3") == 0 || std::strcmp(name, "aac") == 0);
        const bool framed = par->codec_id == AV_CODEC_ID_AC3 || par->codec_id == AV_CODEC_ID_EAC3 ||
                            par->codec_id == AV_CODEC_ID_MP1 || par->codec_id == AV_CODEC_ID_MP2 ||
                            par->codec_id == AV_CODEC_ID_AAC;
        // (ADTS AAC varies its frames' sizes: its damage is measured by the average size.)
        // (Raw E-AC-3 states no bit rate: its first frame's size gives it.)
        if (raw && framed && par->bit_rate > 0) byteRate_ = double(par->bit_rate) / 8;
        if (raw && framed) {
            if (const int own = ::dup(kept_); own >= 0) {
                rawFile_.reset(::fdopen(own, "rb"));
                if (!rawFile_) ::close(own);
            }
            // The frames begin after an ID3v2 tag (its syncsafe size, and its footer).
            uint8_t h[10] = {};
            if (rawFile_ && std::fread(h, 1, 10, rawFile_.get()) == 10 &&
                std::memcmp(h, "ID3", 3) == 0)
                dataStart_ = 10 + ((h[5] & 0x10) ? 10 : 0) +
                             (int64_t(h[6] & 0x7F) << 21 | int64_t(h[7] & 0x7F) << 14 |
                              int64_t(h[8] & 0x7F) << 7 | int64_t(h[9] & 0x7F));
        }
    }
    preroll_ =
        (ogg ? kOggPreroll : kMinPreroll) +
        (stream->codecpar->seek_preroll > 0 ? double(stream->codecpar->seek_preroll) / rate : 0.0);

    startKnown_ = StatedStart(streamStart_);
    // Frame 0 is the first decoded sample: decode it now, which also proves that the sound
    // decodes, and take its time as the origin of seeks.
    const int64_t start = input_->start_time;
    origin_ = start == AV_NOPTS_VALUE ? 0.0 : double(start) * 1e-6;
    target_ = 0;
    position_ = -1;
    atOrigin_ = true;
    if (!Decode()) throw Berr::Exception(Berr::NoAudio);
    MeasureLength(path);
    // A transport stream's lost sound before its first stamp found, or at its end.
    bool lostStart = false;
    if (input_->iformat && input_->iformat->name &&
        std::strcmp(input_->iformat->name, "mpegts") == 0) {
        const TransportLoss loss =
            WalkTransportStream(Text::ToUtf8(path), input_->streams[stream_]->id, originPos_);
        lostStart = loss.start;
        cutOff_ = cutOff_ || loss.end;
    }
    // A program stream whose last unit ends past the end of the file was cut off there.
    if (input_->iformat && input_->iformat->name && std::strcmp(input_->iformat->name, "mpeg") == 0)
        cutOff_ = cutOff_ || ProgramStreamCut(kept_);
    // MP4 and QuickTime whose sound track's tables disagree on where its sound starts: the
    // time of all of it is not sure.
    if (input_->iformat && input_->iformat->name && std::strstr(input_->iformat->name, "mp4"))
        lostStart = lostStart || Mp4SoundTablesDisagree(kept_);
    // Losses met while looking ahead are said again as reading meets them; a lost start that
    // reading delivers from here is said now.
    ClearLosses();
    if (lostStart) AddLoss(Bap::ReadLoss::TimeUnsure, 0, 0);
    // (Blocks held twice that looking ahead passed, which reading will not meet again.)
    for (const auto& said : repeatsSaid_)
        AddLoss(said.second.kind, said.second.frame, said.second.frames);
    if (silence_ > 0 && target_ < 0 && !leadWhole_) {
        AddLoss(Bap::ReadLoss::Gap, 0, silence_);
        if (byteLeadUnsure_ || leadUnsure_) AddLoss(Bap::ReadLoss::TimeUnsure, silence_, 0);
    }
    // Lossless sound keeps its sample size through a conversion.
    bool isFloat = false;
    // (The file may have been opened afresh by then: the stream is looked up again.)
    const int bits = StoredSampleBits(*input_->streams[stream_]->codecpar, *codec_, isFloat);
    format_.SetStored(bits, isFloat);
}

namespace {
// Lengths measured by decoding whole files, by path, size and time of change: a file is
// opened several times (probed, read by each reader), decoded once.
struct CountedLength {
    std::string path;
    off_t size = 0;
    int64_t changed = 0;
    int64_t frames = 0;
    std::shared_ptr<const StampIndex> places;
    bool cut = false; // a stream without stamps ends inside a frame
    std::shared_ptr<const StampIndex> gaps;
};
std::mutex countedMutex;
std::vector<CountedLength> counted;

bool FileStamp(const std::string& path, off_t& size, int64_t& changed) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    size = st.st_size;
    changed = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}
} // namespace

bool File::StampsFollowPackets() {
    // Only coarse stamps are in doubt: a container that stamps in samples stamps what it holds.
    LibavInputPtr input = OpenLibavInput(api_, path_, kept_);
    const AVCodec* decoder = nullptr;
    const int index = PickLibavStream(api_, input.get(), AVMEDIA_TYPE_AUDIO, decoder);
    LibavPacketPtr packet(api_.av_packet_alloc(), LibavPacketCloser{&api_});
    if (!packet) throw Berr::Exception(Berr::OutOfMemory);
    int64_t last = AV_NOPTS_VALUE, lastDuration = 0;
    int pairs = 0, astray = 0, repeated = 0;
    // Each stamp from the first, with the bytes and the time of the packets before it.
    struct Step {
        int64_t stamp, bytes, time;
    };
    std::vector<Step> steps;
    int64_t bytes = 0, time = 0, first = AV_NOPTS_VALUE;
    // (The first 12 steps between stamps, and repeats among up to 64 packets of the stream,
    // among those of other streams.)
    for (int read = 0, own = 0;
         own < 64 && read < 4096 && api_.av_read_frame(input.get(), packet.get()) >= 0; ++read) {
        if (packet->stream_index == index) {
            ++own;
            const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            const bool early = pairs < 12;
            if (stamp != AV_NOPTS_VALUE && last != AV_NOPTS_VALUE && lastDuration > 0) {
                const int64_t step = stamp - last;
                if (step <= 0) ++repeated;
                if (early) {
                    ++pairs;
                    if (step > 2 * lastDuration + 1 || 2 * step < lastDuration - 1) ++astray;
                }
            }
            if (stamp != AV_NOPTS_VALUE && first == AV_NOPTS_VALUE) first = stamp;
            if (early && stamp != AV_NOPTS_VALUE && first != AV_NOPTS_VALUE)
                steps.push_back(Step{stamp - first, bytes, time});
            bytes += packet->size;
            time += packet->duration;
            last = stamp;
            lastDuration = packet->duration;
        }
        api_.av_packet_unref(packet.get());
    }
    // Every step away from the packets' own lengths (one damaged packet moves one step).
    if (pairs >= 3 && astray == pairs) return false;
    // Packets that last stamped at or before the one before them, more than once: the stamps
    // are not the sound's time (ASF stamps FLAC's packets by the data packets that carry them:
    // 0, 0.96, 1.056 ... 2.208, 2.208 s for packets of 0.096 s).
    if (repeated >= 2) return false;
    // Stamps that count the bytes before each packet (AVI's for codecs whose packets vary in
    // length, Vorbis: each stamp the bytes over a nominal byte rate) while the packets' lengths
    // do not keep to their bytes: every step between stamps is its packet's bytes at one
    // rate, within a tick, and some lie a tick or more off the packet's length.
    if (pairs < 3 || astray == 0 || steps.size() < 4 || steps.back().bytes <= 0) return true;
    const double perByte = double(steps.back().stamp) / double(steps.back().bytes);
    bool byBytes = true, byTime = true;
    // (Step by step: each stamp may round its packet's bytes up.)
    for (size_t i = 1; i < steps.size(); ++i) {
        const int64_t stamp = steps[i].stamp - steps[i - 1].stamp;
        const int64_t size = steps[i].bytes - steps[i - 1].bytes;
        byBytes = byBytes && std::abs(double(stamp) - perByte * double(size)) <= 1.5;
        byTime = byTime && std::llabs(stamp - (steps[i].time - steps[i - 1].time)) <= 1;
    }
    return !(byBytes && !byTime);
}

bool File::ReadAviChunks() {
    auto chunks = std::make_unique<AviChunks>();
    if (!chunks->Read(kept_, input_->streams[stream_]->index)) return false;
    avi_ = std::move(chunks);
    stampBase_ = AVRational{1, format_.Rate()};
    return true;
}

bool File::AviEndLost(int64_t end, int64_t& whole) const {
    int64_t units = 0, span = 0;
    const AVCodecID id = input_->streams[stream_]->codecpar->codec_id;
    if (!avi_ || StampsOffByABlock() || !avi_->LastUnits(units, span)) return false;
    const double perUnit = double(avi_->Scale()) * format_.Rate() / avi_->Rate();
    // (Frames count from frame 0, the stream time origin_.)
    const int64_t zero = std::llround(origin_ * format_.Rate());
    int64_t last = std::llround(double(units) * perUnit) - zero;
    whole = std::llround(double(units + span) * perUnit) - zero;
    // A WMA decoder gives each frame's sound with the stamp of the packet two later (frame 0
    // lies at the third chunk's time), and the last frame it holds at the end: a whole file's
    // frames run on a chunk past the last chunk's end, and end there when that chunk's data
    // was lost.
    if (FramesBeforeStamp(id, 1) > 0) {
        const int64_t chunk = whole - last;
        last = whole;
        whole += chunk;
    }
    return end <= last + 1 + format_.Rate() / 1000;
}

bool File::AviVorbisEnd(int64_t end, int refused) {
    const AVStream* stream = input_->streams[stream_];
    if (!avi_ || stream->codecpar->codec_id != AV_CODEC_ID_VORBIS || !statedLength_) return false;
    // Packets at the end that did not decode: the data ends with the last frame, and reading
    // says so (how long the lost blocks were, nothing shows). A file cut short (its chunks found
    // in the data, no index after them) states the length of the last stamp the demultiplexer
    // found, and Vorbis's stamps count bytes, not time: sound decoded past it is the length.
    if (refused > 0 || (cutOff_ && end > length_)) {
        length_ = end;
        cutOff_ = true;
        return true;
    }
    return false;
}

bool File::AviIndexDamaged() const {
    if (!avi_) return false;
    if (avi_->IndexDamaged()) return true;
    struct stat st {};
    if (kept_ < 0 || ::fstat(kept_, &st) != 0) return false;
    const AVStream* stream = input_->streams[stream_];
    const int count = api_.avformat_index_get_entries_count(stream);
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* entry = api_.avformat_index_get_entry(const_cast<AVStream*>(stream), i);
        if (entry && (entry->pos < 0 || entry->pos + entry->size > int64_t(st.st_size)))
            return true;
    }
    return false;
}

bool File::AviSeekStamp(double seconds, int64_t& ts) {
    int64_t pos = 0;
    const double units = std::floor(seconds * avi_->Rate() / avi_->Scale());
    if (!avi_->PosBefore(int64_t(std::max(units, 0.0)), pos)) return false;
    // The demultiplexer's index lists the same chunks, by the place of their headers, in order.
    AVStream* stream = input_->streams[stream_];
    int lo = 0, hi = api_.avformat_index_get_entries_count(stream);
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        const AVIndexEntry* entry = api_.avformat_index_get_entry(stream, mid);
        if (!entry) return false;
        if (entry->pos < pos - 8)
            lo = mid + 1;
        else
            hi = mid;
    }
    for (int i = lo; i < lo + 2; ++i) {
        const AVIndexEntry* entry = api_.avformat_index_get_entry(stream, i);
        if (entry && (entry->pos == pos - 8 || entry->pos == pos) &&
            entry->timestamp != AV_NOPTS_VALUE) {
            ts = entry->timestamp;
            return true;
        }
    }
    return false;
}

void File::MeasureLength(const wchar_t* path) {
    // Containers state a length that may differ from what decodes by the codec's delay and
    // padding (an Opus pre-skip counted in, an AAC last frame's padding left out); the reader's
    // length is what it delivers. Fine stamps: the end is found by decoding the last seconds
    // from a seek, as reading places them. Coarse stamps (Matroska's, ASF's milliseconds)
    // cannot place the end to the sample: a file of sound alone is decoded whole and counted
    // (once per file). The sound of a video keeps the stated length where its last seconds,
    // decoded from a seek, end there (within the codec's delay and a frame); a length that
    // counts from the picture's start (sound that starts after the picture: Matroska's
    // DURATION, AVI's frames before the sound) is counted as sound alone is, and so is the
    // sound of an ASF video, which states only the file's length.
    const int rate = format_.Rate();
    // A length guessed from the bit rate (elementary streams: ADTS AAC, AC-3, E-AC-3) is off by
    // as much as the bit rate varies, a variable one by seconds either way: sound alone is
    // counted as coarse stamps are.
    const bool guessed =
        !statedLength_ && input_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
    if (!statedLength_ && !guessed) return;
    // The end of the sound as reading finds it, decoded from a seek to its last seconds (-1
    // when that fails); reading then starts again at frame 0.
    // (Packets after the last frame that the decoder refused, in the measured end.)
    int refused = 0;
    // (The last frame's length, and the run's.)
    int64_t last = 0, unit = 0;
    // (`whole`: from frame 0.)
    const auto decodedEnd = [&](bool whole = false) {
        measuring_ = true;
        const int64_t from = whole ? 0 : std::max<int64_t>(0, length_ - 3 * int64_t(rate));
        int64_t end = -1;
        const int result = Berr::Guard([&] {
            if (Seek(from) != 0) return 0;
            while (Decode())
                waiting_ = silence_ = 0;
            if (position_ > from) end = position_;
            refused = lostAtEnd_ ? refusedAtEnd_ : 0;
            last = lastCount_;
            unit = lastUnit_;
            return 0;
        });
        measuring_ = false;
        if (Seek(0) != 0) throw Berr::Exception(Berr::SeekError);
        return result == 0 ? end : int64_t(-1);
    };
    if (!fineStamps_ || guessed) {
        bool video = false;
        for (unsigned i = 0; i < input_->nb_streams; ++i)
            video = video || (input_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                              !(input_->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC));
        // (ASF states no length of a stream's own.)
        const bool fileLength = input_->iformat && input_->iformat->name &&
                                std::strcmp(input_->iformat->name, "asf") == 0;
        if (video && !guessed && !fileLength) {
            const AVCodecParameters* par = input_->streams[stream_]->codecpar;
            const int64_t slack = std::max<int64_t>(
                1 + rate / 1000 + std::max<int64_t>(par->frame_size, largestFrame_) +
                    std::max(par->initial_padding, 0),
                rate / 20);
            // (Counted frames end where reading ends, to the sample.)
            const int64_t end = decodedEnd();
            if (end > 0 && countedOnly_ && std::llabs(end - length_) <= slack) length_ = end;
            // (Matroska's stamps place the end only to within a tick, and its stated length
            // may round the last packet or count the codec's delay in: its sound is counted
            // unless the end is the stated length's own.)
            const bool matroska = std::strstr(input_->iformat->name, "matroska") != nullptr;
            if (end < 0 || (matroska ? end == length_ : std::llabs(end - length_) <= slack)) return;
        }
        // A count replaces the stated length within a second of it (beyond, the file is cut),
        // or always where nothing of the sound's own was stated. (Matroska's last blocks lost:
        // the stated length would be the whole track's, rounded to its ticks; the frames that
        // are there are counted, and reading says where they end.)
        const bool matroska = std::strstr(input_->iformat->name, "matroska") != nullptr;
        const bool matroskaCut = cutOff_ && matroska;
        const bool ownCount = guessed || (video && fileLength) || matroskaCut;
        const std::string name = Text::ToUtf8(path);
        off_t size = 0;
        int64_t changed = 0;
        const bool stamped = FileStamp(name, size, changed);
        if (stamped) {
            std::lock_guard<std::mutex> lock(countedMutex);
            for (const CountedLength& c : counted)
                if (c.path == name && c.size == size && c.changed == changed) {
                    if (c.frames > 0 && (ownCount || ((fileLength || matroska) && c.cut) ||
                                         MeasuredEndHolds(c.frames)))
                        length_ = c.frames;
                    cutOff_ = cutOff_ || c.cut;
                    if (!guessed) stampIndex_ = c.places;
                    countedGaps_ = c.gaps;
                    return;
                }
        }
        auto places = std::make_shared<StampIndex>();
        int64_t frames = CountFrames(path, guessed || countedOnly_ ? nullptr : places.get());
        // ASF: packets missing or damaged at the end, or sound that ends half a frame or more
        // before its last piece starts, lost the end: the count is the length, and its end is
        // said.
        bool asfEndLost = false;
        if (fileLength && frames > 0) {
            const AsfEnd asf = WalkAsfEnd(kept_, input_->streams[stream_]->id);
            const int64_t frame =
                std::max<int64_t>(input_->streams[stream_]->codecpar->frame_size, largestFrame_);
            // (From the stream's first piece, where frame 0 is.)
            double first = 0;
            const int64_t last = asf.lastStart >= 0 && FirstPacketSeconds(first)
                                     ? std::llround((asf.lastStart / 1000.0 - first) * rate)
                                     : -1;
            // (A whole file's sound runs past its last piece's start, by that piece's frame,
            // except where a decoder holds frames back (WMA) or the last packet only completes
            // the frame before it (Vorbis): those end about where it starts. The piece's time is
            // in milliseconds.)
            const AVCodecID id = input_->streams[stream_]->codecpar->codec_id;
            const bool pastLast = FramesBeforeStamp(id, 1) == 0 && id != AV_CODEC_ID_VORBIS;
            asfEndLost = asf.lost || (last >= 0 && (pastLast ? frames <= last + rate / 2000 + 1
                                                             : frames + frame / 2 < last));
            endsInFrame_ = endsInFrame_ || asfEndLost;
        }
        // (AVI whose index the demultiplexer could not read, its length guessed: its last
        // chunk's data lost, counted as the chunk's time.)
        if (int64_t whole = 0;
            guessed && frames > 0 && AviEndLost(frames, whole) && whole > frames) {
            frames = whole;
            endsInFrame_ = true;
        }
        // Matroska whose last blocks the decoder refused, the count short of the stated length
        // by more than the codec's delay and a frame (WMA's last block damaged): the stated
        // length holds sound that no reading gives (it counts in the frame the decoder holds
        // back), so the count is the length, and reading says where the data ends. (A count
        // short of it whose last block decodes is no loss at the end: a lost first cluster
        // placed by the cues, a cluster lost inside.)
        const bool matroskaEndRefused = matroska && frames > 0 && countRefusedAtEnd_ > 0 &&
                                        frames < length_ && !MeasuredEndHolds(frames);
        endsInFrame_ = endsInFrame_ || matroskaEndRefused;
        cutOff_ = cutOff_ || endsInFrame_;
        if (!places->empty()) stampIndex_ = places;
        // Short of the stated length the file is cut: reading says so then.
        if (frames > 0 &&
            (ownCount || asfEndLost || matroskaEndRefused || MeasuredEndHolds(frames)))
            length_ = frames;
        if (stamped) {
            std::lock_guard<std::mutex> lock(countedMutex);
            // At most 256 files, and frame places of at most eight long files (32 MiB): the
            // oldest go first.
            auto held = [] {
                size_t places = 0;
                for (const CountedLength& c : counted)
                    places += c.places ? c.places->size() : 0;
                return places;
            };
            const size_t adding = stampIndex_ ? stampIndex_->size() : 0;
            while (!counted.empty() &&
                   (counted.size() >= 256 || held() + adding > 8 * kMaxStampIndex))
                counted.erase(counted.begin());
            counted.push_back(CountedLength{name, size, changed, frames, stampIndex_, endsInFrame_,
                                            countedGaps_});
        }
        return;
    }
    int64_t end = decodedEnd();
    // MPEG transport and program streams state no length: FFmpeg's is the latest stamp it
    // finds, which one damaged stamp makes any length. Where the end decoded from a seek does
    // not hold, the length ends with the last unit whose stamp agrees with the one before it.
    if (units_ && input_->duration_estimation_method == AVFMT_DURATION_FROM_PTS &&
        !(end > 0 && MeasuredEndHolds(end))) {
        double agreed = 0;
        if (UnitsAgreedEnd(agreed)) {
            const int64_t frames = std::llround((agreed - origin_) * rate);
            if (frames > 0 && frames < length_) {
                length_ = frames;
                end = decodedEnd();
            }
        }
    }
    // AVI whose index is damaged (an entry that is no chunk's, or lies outside the file): the
    // demultiplexer follows the index and stops at the first such entry, while a seek past it lands
    // on the whole entries after it. What reading from the start gives is the sound: the length
    // ends there, and reading says where the data ends.
    if (end > 0 && avi_ && AviIndexDamaged()) {
        const int64_t read = decodedEnd(true);
        if (read > 0 && read < end) {
            length_ = read;
            cutOff_ = true;
            return;
        }
    }
    // AVI: Vorbis whose last packets did not decode.
    if (end > 0 && AviVorbisEnd(end, refused)) return;
    // AVI: the last chunk's data lost (deleted, or not decodable) is sound lost at the end, not
    // the rounding of the stated length: the length holds that chunk, and reading says where
    // the data ends.
    if (int64_t whole = 0; end > 0 && AviEndLost(end, whole) && whole > end) {
        length_ = whole;
        cutOff_ = true;
        return;
    }
    // A stated length that counts from the first page found after a lost start falls short
    // of the end by the lost stretch.
    if (end > 0 && Mp4EndDamaged(end, refused, last, unit)) return;
    // Blocks that state where they lie (WavPack) and the stream's length decode to exactly it:
    // short of it, the last blocks were lost or cut off. The stated length stays, and reading
    // says where the data ends.
    if (end > 0 && ownStamps_ && end < length_) {
        cutOff_ = true;
        return;
    }
    if (end > 0 &&
        (MeasuredEndHolds(end) || (lead_ > 0 && end > length_ && end - length_ <= lead_ + rate))) {
        length_ = end;
        // Packets at the end that did not decode are sound lost, not the container's rounding:
        // the length counts a frame of the codec's one length for them, and reading says where
        // the data ends. (One: a decoder may refuse a damaged packet more than once.)
        // (MP4: not where the end reaches the last packet's end in the sample table, whose
        // packets all gave their sound: a damaged size made one packet of the rest of the file,
        // and what the decoder refused was the bytes after the sound.)
        if (refused > 0 && frameRun_.Unit() > 0 && !Mp4EndReachesTable(end, frameRun_.Unit()))
            length_ = end + frameRun_.Unit();
        // A last frame cut short by damage: the length counts it whole, and reading says
        // where the data ends.
        if (refused == 0 && LastFrameCutShort(last, unit)) {
            length_ = end - last + unit;
            cutOff_ = true;
        }
    }
}

bool File::Mp4EndDamaged(int64_t end, int refused, int64_t last, int64_t unit) {
    const char* name = input_->iformat ? input_->iformat->name : nullptr;
    if (!name || !std::strstr(name, "mp4") || !MeasuredEndHolds(end)) return false;
    const AVCodecID id = input_->streams[stream_]->codecpar->codec_id;
    // (PCM's codec IDs lie below the first ADPCM one.)
    const bool exact =
        LosslessCoder(id) || (id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT);
    // Lossless sound and PCM decode to exactly the frames the sample table states, the last
    // frame as short as it is; a decoder that refused the last packets of sound whose frames
    // vary (Vorbis) left no frame length to count them by. Short of the stated end, the last
    // frames were lost: the stated length stays, and reading says where the data ends.
    if (end < length_ && (exact || (refused > 0 && frameRun_.Unit() <= 0))) {
        cutOff_ = true;
        return true;
    }
    // A last packet of a padded codec that decodes longer than the run's frames was decoded
    // from damaged bytes (random bytes read as a header stating a longer frame): its sound is
    // lost, silence of the run's frame length in its place.
    if (refused == 0 && Mp4Padded() && unit > 0 && last > unit) {
        length_ = end - last + unit;
        damagedLastAt_ = end - last;
        return true;
    }
    return false;
}

bool File::Mp4EndReachesTable(int64_t end, int64_t unit) const {
    if (!Mp4Table()) return false;
    AVStream* stream = input_->streams[stream_];
    const int count = api_.avformat_index_get_entries_count(stream);
    const AVIndexEntry* last =
        count > 0 ? api_.avformat_index_get_entry(stream, count - 1) : nullptr;
    if (!last || last->timestamp == AV_NOPTS_VALUE) return false;
    const double seconds = double(last->timestamp) * timeBase_.num / timeBase_.den;
    return end >= std::llround((seconds - origin_) * format_.Rate()) + unit;
}

bool File::Mp4Padded() const {
    const char* name = input_->iformat ? input_->iformat->name : nullptr;
    const AVCodecID id = input_->streams[stream_]->codecpar->codec_id;
    const bool padded = id == AV_CODEC_ID_OPUS || id == AV_CODEC_ID_AAC || id == AV_CODEC_ID_AC3 ||
                        id == AV_CODEC_ID_EAC3 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP3;
    return name && std::strstr(name, "mp4") && padded;
}

bool File::LastFrameCutShort(int64_t last, int64_t unit) const {
    return Mp4Padded() && unit > 0 && last > 0 && last < unit;
}

bool File::MeasuredEndHolds(int64_t end) const {
    // The container's length and the decoded end differ by the codec's delay and padding and
    // the rounding of a last packet; an end further before the stated one is a cut, and the
    // stated length stays so that reading says where the data ends.
    const AVCodecParameters* par = input_->streams[stream_]->codecpar;
    const int rate = format_.Rate();
    // AVI states the length of sound whose packets vary in size by its packets (a FLAC file of
    // 0.6 s in eight packets is said to last 0.768 s): only an end far from it is a cut.
    const bool packetCounted =
        input_->iformat && input_->iformat->name && std::strcmp(input_->iformat->name, "avi") == 0;
    if (packetCounted) return std::llabs(end - length_) <= rate;
    // Beside pictures or other sound the container's length is the longest stream's, which
    // this one may fall short of by a fraction of a second in a whole file.
    for (unsigned i = 0; i < input_->nb_streams; ++i) {
        const AVStream* other = input_->streams[i];
        if ((other->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
             !(other->disposition & AV_DISPOSITION_ATTACHED_PIC)) ||
            (other->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && int(i) != stream_))
            return std::llabs(end - length_) <= rate;
    }
    const int64_t slack =
        std::max<int64_t>(1 + rate / 1000 + std::max<int64_t>(par->frame_size, largestFrame_) +
                              std::max(par->initial_padding, 0),
                          rate / 20);
    return end >= length_ - slack && end - length_ <= rate;
}

int64_t File::CountFrames(const wchar_t* path, StampIndex* places) {
    LibavInputPtr input = OpenLibavInput(api_, path, kept_);
    const int index =
        api_.av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, stream_, -1, nullptr, 0);
    if (index < 0) return 0;
    LibavCodecPtr codec(api_.avcodec_alloc_context3(decoder_), LibavCodecCloser{&api_});
    LibavFramePtr frame(api_.av_frame_alloc(), LibavFrameCloser{&api_});
    LibavPacketPtr packet(api_.av_packet_alloc(), LibavPacketCloser{&api_});
    if (!codec || !frame || !packet) throw Berr::Exception(Berr::OutOfMemory);
    // (With the packets' time base, as reading's decoder has it: the decoder then moves the
    // stamp of a frame whose start it cuts, the codec's delay, as it does there.)
    codec->pkt_timebase = input->streams[index]->time_base;
    if (api_.avcodec_parameters_to_context(codec.get(), input->streams[index]->codecpar) < 0 ||
        api_.avcodec_open2(codec.get(), decoder_, nullptr) < 0)
        return 0;
    int64_t frames = 0;
    const AVRational base = stampBase_;
    const int rate = codec->sample_rate;
    const double tick = double(base.num) / base.den;
    const int64_t slack = int64_t(std::ceil(tick * rate)) + 1;
    int64_t first = AV_NOPTS_VALUE, firstFrames = 0;
    bool agree = places != nullptr && rate > 0;
    // A stamp that jumps ahead of the count, confirmed by the next frame's, is a stretch that
    // did not decode: reading hands it out as silence, so it counts here too.
    int64_t origin = AV_NOPTS_VALUE, pendingGap = 0;
    FrameRun run;
    StampPhase phase;
    const int64_t half = int64_t(std::ceil(tick * rate / 2));
    const bool cutFirst = input->streams[index]->codecpar->initial_padding > 0;
    // Damage in a stream without stamps whose frames vary in size, measured as reading does.
    const bool measured = byteRate_ > 0 && bytesPerFrame_ <= 0;
    int64_t bytesEnd = -1, lastEnd = -1, lastSize = 0, drift = 0;
    endsInFrame_ = false;
    // Frames lost before the first one that decoded.
    frames = lead_;
    // (ASF's coarse stamps: where each frame after a loss was put.)
    const bool asf = !fineStamps_ && input->iformat && input->iformat->name &&
                     std::strcmp(input->iformat->name, "asf") == 0;
    auto gaps = asf ? std::make_shared<StampIndex>() : nullptr;
    // (Packets of the stream the decoder refused since the last frame it gave.)
    countRefusedAtEnd_ = 0;
    // (Where the stream's last packet lies, and the packet of the last frame that came out.)
    int64_t lastPacketPos = -1, lastFramePacket = -1;
    auto drain = [&] {
        int received = 0;
        while ((received = api_.avcodec_receive_frame(codec.get(), frame.get())) == 0) {
            countRefusedAtEnd_ = 0;
            lastFramePacket = std::max(lastFramePacket, frame->pkt_pos);
            // (Stamps that count bytes say nothing of where frames lie.)
            const int64_t stamp = countedOnly_ || StampCounted(frame.get())
                                      ? AV_NOPTS_VALUE
                                      : FrameStamp(frame.get());
            // (From the second frame on where the first one's stamp may not follow on to the
            // next: Vorbis. Elsewhere the first frame places the rest, so that a loss right
            // after it counts.)
            if (stamp != AV_NOPTS_VALUE && rate > 0 && frame->nb_samples > 0 &&
                (frames > 0 || !StampsOffByABlock())) {
                if (origin == AV_NOPTS_VALUE)
                    origin = stamp - std::llround(double(frames) / (tick * rate));
                const int64_t ahead = std::llround(double(stamp - origin) * tick * rate) - frames;
                if (pendingGap > 0 && std::llabs(ahead - pendingGap) <= slack) {
                    frames += pendingGap;
                    if (gaps) gaps->emplace_back(stamp, frames);
                }
                pendingGap = 0;
                const int64_t after = std::llround(double(stamp - origin) * tick * rate) - frames;
                if ((after - phase.Offset()) * 2 >= frame->nb_samples + 2 * slack) {
                    pendingGap =
                        run.Whole(after - phase.Offset(), slack, AssumedFrame(run.First()));
                    // (Less what the decoder held back before the loss, as reading counts it.)
                    const int64_t held =
                        decoder_->id == AV_CODEC_ID_VORBIS ? 0 : run.HeldOver(frame->nb_samples);
                    if (held > 0 && pendingGap > held) pendingGap -= held;
                } else if (std::llabs(after) <= slack && (run.First() > 0 || !cutFirst)) {
                    // (Not the first frame where the decoder cut the codec's delay from it:
                    // the decoder moved its stamp by that, rounded its own way, and reading
                    // learns the phase from the frames after it.)
                    phase.Add(after, half);
                }
            }
            // (Frames made of damaged bytes are left out, as reading leaves them out.)
            const int64_t framePos =
                rawFile_ ? FramePos(frame.get(), bytesEnd, drift) : frame->pkt_pos;
            if (rawFile_ && framePos < 0) {
                api_.av_frame_unref(frame.get());
                continue;
            }
            // (The frame's own bytes: a demultiplexer hands the bytes up to the next header it
            // finds with it.)
            const int64_t ownEnd = rawFile_ ? OwnBytes(framePos) : 0;
            const int64_t frameSize =
                ownEnd > 0 ? std::min<int64_t>(ownEnd, frame->pkt_size) : frame->pkt_size;
            if (framePos >= 0 && frameSize > 0 && framePos + frameSize > lastEnd) {
                lastEnd = framePos + frameSize;
                lastSize = frameSize;
            }
            if (measured && framePos >= 0 && frame->nb_samples > 0) {
                bool estimated = false;
                if (bytesEnd >= 0 && frames > 0 && framePos > bytesEnd)
                    frames += LostBefore(framePos, bytesEnd, frame->nb_samples, estimated);
                const int64_t own = OwnBytes(framePos);
                const int64_t size =
                    own > 0 ? std::min<int64_t>(own, frame->pkt_size) : frame->pkt_size;
                if (size > 0) bytesEnd = framePos + size;
            }
            run.Add(frame->nb_samples);
            // A frame without a stamp (the decoder's last, flushed out) says nothing either way.
            if (agree && stamp != AV_NOPTS_VALUE) {
                // Measured from the second frame: the first may be cut by the codec's delay.
                if (places->size() == 1) {
                    first = stamp;
                    firstFrames = frames;
                }
                // A stamp away from the count (damage, a gap) or none: the index cannot say.
                agree = stamp != AV_NOPTS_VALUE &&
                        (first == AV_NOPTS_VALUE ||
                         std::llabs(std::llround(double(stamp - first) * tick * rate) -
                                    (frames - firstFrames)) <= slack) &&
                        (places->empty() || stamp > places->back().first);
                // Very long files keep no index (4 MiB at most): their seeks place frames to
                // within a tick.
                agree = agree && places->size() < kMaxStampIndex;
                if (agree) places->emplace_back(stamp, frames);
            }
            frames += frame->nb_samples;
            api_.av_frame_unref(frame.get());
        }
        if (received != AVERROR(EAGAIN) && received != AVERROR_EOF) ++countRefusedAtEnd_;
    };
    RepeatedPackets counted;
    // (Blocks swapped are counted in the order of their stamps, as reading decodes them.)
    StampOrder order;
    if (inStampOrder_ && !order.Open(api_)) throw Berr::Exception(Berr::OutOfMemory);
    while ((inStampOrder_ ? order.Read(api_, input.get(), index, packet.get())
                          : api_.av_read_frame(input.get(), packet.get())) >= 0) {
        // A packet the decoder refuses (a damaged frame) is skipped, as reading skips it.
        // (A packet that is no sound of the stream is left out, as reading leaves it out.)
        if (packet->stream_index == index && !(avi_ && OutsideAviChunks(this, packet.get())) &&
            !(blockRepeats_ && counted.Repeats(packet.get()))) {
            lastPacketPos = std::max(lastPacketPos, packet->pos);
            // (A damaged header that swallowed the next frame is passed over, as reading does.)
            if (rawFile_) SkipSwallowingHeader(this, packet.get());
            if (api_.avcodec_send_packet(codec.get(), packet.get()) >= 0)
                drain();
            else
                ++countRefusedAtEnd_;
        }
        api_.av_packet_unref(packet.get());
    }
    api_.avcodec_send_packet(codec.get(), nullptr);
    drain();
    // (A last packet that gave no frame, even at the drain, was refused as well.)
    if (countRefusedAtEnd_ == 0 && lastPacketPos >= 0 && lastFramePacket >= 0 &&
        lastFramePacket < lastPacketPos)
        countRefusedAtEnd_ = 1;
    if (places && !agree) places->clear();
    countedGaps_ = gaps && !gaps->empty() ? gaps : nullptr;
    // A stream without stamps whose last decoded frame is followed by the header of a frame
    // that did not decode was cut off (or damaged) inside that frame: its end is said. (Tags
    // after the last frame are no frame.)
    if (byteRate_ > 0 && lastEnd >= 0) {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
            std::fopen(Text::ToUtf8(path).c_str(), "rb"), std::fclose);
        uint8_t head[2] = {};
        size_t got = 0;
        if (file && ::fseeko(file.get(), off_t(lastEnd), SEEK_SET) == 0)
            got = std::fread(head, 1, 2, file.get());
        // (One byte left: a sync's first.)
        endsInFrame_ = got == 2 ? (head[0] == 0x0B && head[1] == 0x77) ||
                                      (head[0] == 0xFF && (head[1] & 0xE0) == 0xE0)
                                : got == 1 && (head[0] == 0x0B || head[0] == 0xFF);
        // A last frame shorter than a constant rate's frames was cut (and decoded as far as
        // it went).
        if (bytesPerFrame_ > 0 && lastSize < bytesPerFrame_ - 2) endsInFrame_ = true;
        // A frame's worth of bytes or more after the last frame that decoded, other than a tag
        // (ID3v1, APE), is frames lost to damage at the end (zeroed, overwritten).
        struct stat st {};
        if (!endsInFrame_ && file && ::stat(Text::ToUtf8(path).c_str(), &st) == 0) {
            int64_t end = int64_t(st.st_size);
            uint8_t tail[32] = {};
            auto at = [&](int64_t where, size_t n) {
                return where >= lastEnd && ::fseeko(file.get(), off_t(where), SEEK_SET) == 0 &&
                       std::fread(tail, 1, n, file.get()) == n;
            };
            if (at(end - 128, 3) && std::memcmp(tail, "TAG", 3) == 0) end -= 128;
            if (at(end - 32, 32) && std::memcmp(tail, "APETAGEX", 8) == 0) {
                const int64_t size = int64_t(tail[12]) | int64_t(tail[13]) << 8 |
                                     int64_t(tail[14]) << 16 | int64_t(tail[15]) << 24;
                end -= size + ((tail[23] & 0x80) ? 32 : 0);
            }
            // (ADTS frames vary in size, and a short last one is common: a header's worth of
            // bytes held one.)
            const bool adts = input->streams[index]->codecpar->codec_id == AV_CODEC_ID_AAC;
            const double frameBytes =
                bytesPerFrame_ > 0 ? bytesPerFrame_
                : adts             ? double(kAdtsHeader + 2)
                       : byteRate_ * double(std::max<int64_t>(run.Unit(), 1)) / std::max(rate, 1);
            // (Frames of one size end the stream on their grid: bytes after the last, fewer
            // than a frame's, are what is left of a frame whose start was lost.)
            const double least = bytesPerFrame_ > 0 ? 4.0 : frameBytes - 2;
            if (run.Unit() > 0 && double(end - lastEnd) >= least) endsInFrame_ = true;
        }
    }
    return frames;
}

void File::OpenDecoder() {
    codec_.reset();
    codec_ = OpenLibavDecoder(api_, decoder_, input_->streams[stream_]);
    // The lossless coders' frame checksums are verified, and a frame that fails is refused.
    checked_ = LosslessCoder(input_->streams[stream_]->codecpar->codec_id);
    if (checked_) codec_->err_recognition |= AV_EF_CRCCHECK | AV_EF_EXPLODE;
}

void File::SetUpResampler(AVSampleFormat input) {
    SwrContext* swr = nullptr;
    const int rate = codec_->sample_rate;
    if (api_.swr_alloc_set_opts2(&swr, &layout_, AV_SAMPLE_FMT_FLT, rate, &layout_, input, rate, 0,
                                 nullptr) < 0 ||
        !swr) {
        if (swr) api_.swr_free(&swr);
        throw Berr::Exception(Berr::CodecFailure);
    }
    resampler_ = LibavResamplerPtr(swr, LibavResamplerCloser{&api_});
    if (api_.swr_init(swr) < 0) throw Berr::Exception(Berr::CodecFailure);
    inputFormat_ = input;
}

int File::Read(float* buffer, int frames) {
    if (!input_) return -Berr::NotOpen;
    // After a seek that failed, the decoder is nowhere known: nothing is read until a seek
    // succeeds.
    if (lost_) return -Berr::SeekError;
    if (!buffer || frames <= 0) return 0;
    const int channels = format_.Channels();
    int delivered = 0;
    int result = Berr::Guard([&] {
        try {
            while (delivered < frames) {
                if (silence_ > 0) {
                    const int64_t n = std::min<int64_t>(frames - delivered, silence_);
                    std::fill_n(buffer + int64_t(delivered) * channels, n * channels, 0.0f);
                    delivered += int(n);
                    silence_ -= n;
                    continue;
                }
                if (waiting_ == 0 && !Decode()) break;
                if (silence_ > 0) continue;
                const int64_t n = std::min<int64_t>(frames - delivered, waiting_);
                std::memcpy(buffer + int64_t(delivered) * channels,
                            samples_.data() + cursor_ * channels, size_t(n * channels) * 4);
                delivered += int(n);
                cursor_ += n;
                waiting_ -= n;
            }
        } catch (const std::bad_alloc&) {
            throw Berr::Exception(Berr::OutOfMemory);
        }
        // A cut-off stream read to its end says so, also to a reader that stops there.
        if (cutOff_ && !endReported_ && target_ < 0 && position_ >= 0 &&
            position_ - waiting_ - silence_ >= length_) {
            endReported_ = true;
            AddLoss(Bap::ReadLoss::CutEnd, length_, 0);
        }
        return 0;
    });
    // (A re-seek that failed while reading leaves the decoder nowhere known too.)
    if (result == Berr::SeekError) lost_ = true;
    return result != 0 ? -result : delivered;
}

bool File::NextFrame(AVFrame* frame) {
    int errors = 0;
    // Lossless sound is all or nothing: once a frame has come out (after opening or a seek,
    // bytes before the first frame are skipped), a frame that fails its checksum or does not
    // decode ends reading with Damaged, never leaves a gap that moves the rest earlier.
    const bool strict = checked_ && position_ >= 0;
    LibavDecodeLoop loop{api_,         input_.get(),
                         codec_.get(), packet_.get(),
                         stream_,      strict ? 0 : kMaxDecodeErrors,
                         draining_,    strict ? int(Berr::Damaged) : int(Berr::ReadError)};
    if (numbered_) {
        loop.taken = &File::TakeFlacNumber;
        loop.takenContext = this;
    }
    if (rawFile_) {
        loop.trim = &File::SkipSwallowingHeader;
        loop.trimContext = this;
    }
    if (avi_ || blockRepeats_) {
        loop.foreign = &File::PacketLeftOut;
        loop.foreignContext = this;
    }
    if (inStampOrder_) {
        loop.read = &File::ReadInStampOrder;
        loop.readContext = this;
    }
    LibavDecodeLoop::Outcome outcome = LibavDecodeLoop::EndOfData;
    try {
        outcome = loop.Next(frame, errors);
    } catch (const Berr::Exception& e) {
        // An elementary stream's demultiplexer fails where the file's end cuts a frame's
        // header: what the decoder holds is read out, and then the end is looked at.
        if (e.Code() != Berr::ReadError || !(rawFile_ || ownStamps_) || draining_) throw;
        api_.avcodec_send_packet(codec_.get(), nullptr);
        draining_ = true;
        readFailed_ = true;
        outcome = loop.Next(frame, errors);
    }
    if (atOrigin_) refusedAtOrigin_ += errors;
    if (outcome == LibavDecodeLoop::Frame) {
        // (A FLAC decoder gives each packet's frame as it takes the packet.)
        if (numbered_ && takenNumber_ >= 0)
            frame->opaque = reinterpret_cast<void*>(intptr_t(takenNumber_ + 1));
        return true;
    }
    if (readFailed_) {
        // (A cut header is the end of the data, said as a cut; any other failure stays one.)
        readFailed_ = false;
        if (!EndCutsHeader()) throw Berr::Exception(Berr::ReadError);
        cutOff_ = true;
    }
    ended_ = true;
    // Packets the decoder refused after the last frame it gave: the end of the sound is lost.
    lostAtEnd_ = errors > 0;
    refusedAtEnd_ = errors;
    return false;
}

bool File::NextStamp(double& seconds) {
    if (!peeked_) {
        if (ended_) return false;
        peeked_ = NextFrame(peek_.get());
        if (!peeked_) return false;
    }
    const int64_t stamp = FrameStamp(peek_.get());
    if (countedOnly_ || stamp == AV_NOPTS_VALUE || peek_->nb_samples <= 0) return false;
    seconds = double(stamp) * stampBase_.num / stampBase_.den;
    return true;
}

bool File::NextStampHolds() {
    double next = 0;
    if (!NextStamp(next)) return false;
    if (!peekedAfter_) {
        if (ended_) return false;
        peekedAfter_ = NextFrame(peekAfter_.get());
        if (!peekedAfter_) return false;
    }
    const int64_t after = FrameStamp(peekAfter_.get());
    if (after == AV_NOPTS_VALUE) return false;
    const double tick = double(stampBase_.num) / stampBase_.den;
    const int64_t step =
        std::llround(double(after - FrameStamp(peek_.get())) * tick * format_.Rate());
    const int64_t slack = fineStamps_ ? 0 : int64_t(std::ceil(tick * format_.Rate())) + 1;
    return std::llabs(step - peek_->nb_samples) <= slack;
}

int64_t File::FrameStamp(const AVFrame* frame) const {
    if (numbersPlace_ && frame->opaque) {
        // (The number's place from the first frame, in the stamps' ticks from the origin.)
        const int64_t number = int64_t(reinterpret_cast<intptr_t>(frame->opaque)) - 1;
        const double seconds = double(number - numberBase_) / format_.Rate() + origin_;
        return std::llround(seconds * stampBase_.den / stampBase_.num);
    }
    if (avi_) {
        // The chunk's time, in samples.
        int64_t units = 0;
        if (frame->pkt_pos < 0 || !avi_->UnitsAt(frame->pkt_pos, frame->pkt_size, units))
            return AV_NOPTS_VALUE;
        return std::llround(double(units) * avi_->Scale() * format_.Rate() / avi_->Rate());
    }
    if (bytesPerFrame_ <= 0 || byteStart_ < 0) return frame->best_effort_timestamp;
    if (frame->pkt_pos < 0) return AV_NOPTS_VALUE;
    const double index = std::round(double(frame->pkt_pos - byteStart_) / bytesPerFrame_);
    return byteStamp_ +
           std::llround(index * frameSamples_ / format_.Rate() * timeBase_.den / timeBase_.num);
}

bool File::NextUnitAgrees(const AVFrame* frame, int64_t stamp, int64_t off) {
    if (!units_ || frame->pkt_pos < 0 || off == 0) return true;
    LibavInputPtr input = OpenLibavInput(api_, path_, kept_);
    const AVCodec* decoder = nullptr;
    const int index = PickLibavStream(api_, input.get(), AVMEDIA_TYPE_AUDIO, decoder);
    if (api_.av_seek_frame(input.get(), -1, frame->pkt_pos, AVSEEK_FLAG_BYTE) < 0) return true;
    LibavPacketPtr packet(api_.av_packet_alloc(), LibavPacketCloser{&api_});
    if (!packet) throw Berr::Exception(Berr::OutOfMemory);
    const AVStream* stream = input->streams[index];
    // (Seconds in the stream's ticks.)
    const double ticks = double(stream->time_base.den) / stream->time_base.num;
    const int64_t frameTicks = stream->codecpar->frame_size > 0 && stream->codecpar->sample_rate > 0
                                   ? std::llround(double(stream->codecpar->frame_size) /
                                                  stream->codecpar->sample_rate * ticks)
                                   : 0;
    // The packets from the unit's on, counted up to the next one with a stamp of its own.
    bool inUnit = false;
    int64_t span = 0, next = AV_NOPTS_VALUE;
    for (int read = 0; read < 4096 && api_.av_read_frame(input.get(), packet.get()) >= 0; ++read) {
        if (packet->stream_index == index) {
            const int64_t own = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (inUnit && packet->pos >= 0 && packet->pos != frame->pkt_pos &&
                own != AV_NOPTS_VALUE) {
                next = own;
                api_.av_packet_unref(packet.get());
                break;
            }
            // (Read from the unit's first byte, the parser may first hand out the piece of a
            // frame the unit's bytes begin with: not the frame read there.)
            const bool piece = !inUnit && packet->pos == frame->pkt_pos && frame->pkt_size > 0 &&
                               packet->size < frame->pkt_size;
            if (packet->pos == frame->pkt_pos) inUnit = true;
            if (inUnit && !piece) span += packet->duration > 0 ? packet->duration : frameTicks;
        }
        api_.av_packet_unref(packet.get());
    }
    if (next == AV_NOPTS_VALUE || !inUnit) return true;
    // (The stamp the count gives this unit, in the stream's ticks.)
    const int64_t counted = stamp - std::llround(double(off) / format_.Rate() * ticks);
    return std::llabs(next - (stamp + span)) <= std::llabs(next - (counted + span));
}

bool File::UnitsAgreedEnd(double& seconds) {
    LibavInputPtr input = OpenLibavInput(api_, path_, kept_);
    const AVCodec* decoder = nullptr;
    const int index = PickLibavStream(api_, input.get(), AVMEDIA_TYPE_AUDIO, decoder);
    const AVStream* stream = input->streams[index];
    struct stat st {};
    if (kept_ < 0 || ::fstat(kept_, &st) != 0) return false;
    // (The last 4 MiB: FFmpeg finds its latest stamp there, or in the whole of a smaller file.)
    constexpr int64_t kTail = int64_t(4) << 20;
    if (int64_t(st.st_size) > kTail &&
        api_.av_seek_frame(input.get(), -1, int64_t(st.st_size) - kTail, AVSEEK_FLAG_BYTE) < 0)
        return false;
    LibavPacketPtr packet(api_.av_packet_alloc(), LibavPacketCloser{&api_});
    if (!packet) throw Berr::Exception(Berr::OutOfMemory);
    // Each unit's own stamp and the ticks its packets last.
    std::vector<std::pair<int64_t, int64_t>> units;
    while (api_.av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == index) {
            const int64_t own = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (packet->pos >= 0 && own != AV_NOPTS_VALUE) units.emplace_back(own, 0);
            if (!units.empty()) units.back().second += std::max<int64_t>(packet->duration, 0);
        }
        api_.av_packet_unref(packet.get());
    }
    // The last unit whose stamp follows on from the one before it.
    for (size_t i = units.size(); i-- > 1;) {
        const auto& [stamp, span] = units[i];
        const auto& [before, lasted] = units[i - 1];
        if (lasted > 0 && std::llabs(stamp - (before + lasted)) * 2 <= lasted) {
            seconds = double(stamp + span) * stream->time_base.num / stream->time_base.den;
            return true;
        }
    }
    return false;
}

bool File::StampCounted(const AVFrame* frame) const {
    return units_ && frame->pkt_pos < 0;
}

bool File::StampsOffByABlock() const {
    return input_->streams[stream_]->codecpar->codec_id == AV_CODEC_ID_VORBIS || checked_;
}

int64_t File::AssumedFrame(int64_t first) const {
    const AVCodecParameters* par = input_->streams[stream_]->codecpar;
    if (par->frame_size > 1) return par->frame_size;
    // (Vorbis's frames vary with its blocks.)
    if (StampsOffByABlock() || first <= 0) return 0;
    return first + std::max(par->initial_padding, 0);
}

bool File::StampHolds(int64_t stamped, int64_t counted, int count) {
    double seconds = 0;
    if (!NextStamp(seconds)) return false;
    const int64_t next = std::llround((seconds - origin_) * format_.Rate());
    return std::llabs(next - (stamped + count)) < std::llabs(next - (counted + count));
}

bool File::EndShort() {
    // Sound that ends well before its stated length is read as far as it goes, and the end is
    // said. Within the codec's delay and one frame the stated length is the container's
    // rounding (a last packet counted whole, a pre-skip counted in): the rest is silence, so
    // that the reader never hands out fewer frames than it states. A length the reader found
    // itself (counted, or measured) that the sound does not reach is a failure.
    if (measuring_) return false;
    // After a seek past the last frame nothing came: the sound ends at the target.
    const int64_t reached = target_ >= 0 ? target_ : position_;
    if (reached >= 0 && reached < length_) {
        const AVCodecParameters* par = input_->streams[stream_]->codecpar;
        const int64_t slack = 1 + format_.Rate() / 1000 +
                              std::max<int64_t>(par->frame_size, largestFrame_) +
                              std::max(par->initial_padding, 0);
        if (length_ - reached <= slack) {
            // (Unless the last packets did not decode: the end is said, then filled.)
            if ((lostAtEnd_ || cutOff_) && !endReported_ && target_ < 0 && reached > 0 &&
                length_ - reached > 16) {
                endReported_ = true;
                AddLoss(Bap::ReadLoss::EarlyEnd, reached, length_ - reached);
            }
            silence_ = length_ - reached;
            position_ = length_;
            target_ = -1;
            return true;
        }
        if (!statedLength_) throw Berr::Exception(Berr::NoAudio);
        if (!endReported_) AddLoss(Bap::ReadLoss::EarlyEnd, reached, length_ - reached);
        endReported_ = true;
        return false;
    }
    // A length the file could not hold was not believed: the data ends before it, said.
    if (unheldLength_ > position_ && !endReported_ && target_ < 0 && position_ >= 0) {
        endReported_ = true;
        AddLoss(Bap::ReadLoss::EarlyEnd, position_, unheldLength_ - position_);
        return false;
    }
    // A stream without its closing page ends where its data ends, and says so.
    if (cutOff_ && !endReported_ && target_ < 0 && position_ >= 0) {
        endReported_ = true;
        AddLoss(Bap::ReadLoss::CutEnd, position_, 0);
    }
    return false;
}

bool File::Decode() {
    for (;;) {
        if (peeked_) {
            std::swap(frame_, peek_);
            peeked_ = false;
            if (peekedAfter_) {
                std::swap(peek_, peekAfter_);
                peeked_ = true;
                peekedAfter_ = false;
            }
        } else if (ended_ || !NextFrame(frame_.get())) {
            // Nothing at all after a seek: the demultiplexer landed past the last packet (an
            // MPEG program stream's search by stamps may): further back, and decode forward.
            if (target_ >= 0 && position_ < 0 && seekTries_ < kSeekRetries) {
                ++seekTries_;
                SeekDemuxer(origin_ + double(target_) / format_.Rate() -
                                preroll_ * std::pow(8.0, seekTries_),
                            seekTries_ == kSeekRetries);
                continue;
            }
            return EndShort();
        }
        const bool got = TakeFrame();
        api_.av_frame_unref(frame_.get());
        if (got) return true;
    }
}

bool File::TakeFrame() {
    AVFrame* frame = frame_.get();
    const int count = frame->nb_samples;
    if (count <= 0) return false;
    largestFrame_ = std::max<int64_t>(largestFrame_, count);
    // (A frame without a stamp is what the decoder held back of the one before, flushed out at
    // the end: the resampler's delay of an Opus SILK frame.)
    if (frame->best_effort_timestamp == AV_NOPTS_VALUE && lastCount_ > 0) {
        lastCount_ += count;
    } else {
        lastCount_ = count;
        lastUnit_ = frameRun_.Unit();
    }
    if (frame->ch_layout.nb_channels != format_.Channels() || frame->sample_rate != format_.Rate())
        throw Berr::Exception(Berr::FormatChanges);
    if (frame->format != inputFormat_) SetUpResampler(AVSampleFormat(frame->format));

    // Where this frame lies: counted on from the previous one, except for the first frame
    // after opening or seeking, which is placed by its time stamp. A stamp counts only when
    // the next frame's stamp follows on from it: some demultiplexers stamp single packets off
    // by a block (Ogg Vorbis at each change of block size, where the packet's length is
    // guessed before the decoder has seen the window), and such a stamp says nothing of where
    // the frame lies.
    int64_t at = position_;
    bool unsure = false;
    // A frame whose header places it elsewhere than the count: frames before it were lost (a
    // frame of checked sound is never left out or moved).
    // One whose number lies wholly before the sound read so far repeats it (the file holds the
    // frame twice): it is left out, and said.
    const int64_t number =
        numbered_ && frame->opaque ? int64_t(reinterpret_cast<intptr_t>(frame->opaque)) - 1 : -1;
    if (number >= 0 && numberShift_ != kShiftUnknown && (position_ >= 0 || atOrigin_)) {
        const int64_t expected = std::max<int64_t>(position_, 0) + numberShift_;
        if (number + count <= expected && number != expected) {
            if (!measuring_) AddLoss(Bap::ReadLoss::Repeated, number - numberShift_, count);
            return false;
        }
        if (number != expected) throw Berr::Exception(Berr::Damaged);
    }
    if (atOrigin_) originPos_ = frame->pkt_pos;
    if (frame->pkt_pos >= 0 && frame->pkt_size > 0)
        lastPacketEnd_ = std::max(lastPacketEnd_, frame->pkt_pos + frame->pkt_size);
    // The bytes of this frame itself (a damaged stretch after it comes in its packet). A frame
    // decoded from bytes that start with no header is made of damaged bytes: it is left out,
    // and its bytes count as lost with the stretch they lie in.
    const int64_t framePos = rawFile_ ? FramePos(frame, bytesEnd_, posDrift_) : frame->pkt_pos;
    if (rawFile_ && framePos < 0) return false;
    const int64_t own = rawFile_ ? OwnBytes(framePos) : 0;
    if (byteRate_ <= 0 && own > 0) byteRate_ = double(own) * format_.Rate() / count;
    const int64_t ownSize = own > 0 ? std::min<int64_t>(own, frame->pkt_size) : frame->pkt_size;
    int64_t byteLead = 0;
    if (byteRate_ > 0 && atOrigin_ && framePos >= 0 && count > 0) {
        // The first frame: where the bytes count from, and whether its size is the one the bit
        // rate gives (a constant rate).
        frameSamples_ = count;
        bytesPerFrame_ = byteRate_ * count / format_.Rate();
        byteStart_ = framePos;
        byteStamp_ =
            frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : 0;
        const bool variable = input_->streams[stream_]->codecpar->codec_id == AV_CODEC_ID_AAC;
        if (variable || ownSize <= 0 || std::abs(double(ownSize) - bytesPerFrame_) > 2)
            bytesPerFrame_ = 0;
        // Bytes before the first frame that holds a header: frames lost at the start. Frame 0
        // lies where the data begins, the first decoded frame after their silence.
        if (framePos > dataStart_) {
            byteLead = LostBefore(framePos, dataStart_, count, byteLeadUnsure_);
            // (Whole ADTS frames, each header intact, that decoded to no sound are no damage:
            // their time is kept, silent, and not said as lost.)
            leadWhole_ = byteLead > 0 && !byteLeadUnsure_ && AdtsHeadersWhole(dataStart_, framePos);
            // (The grid of the frames that follow runs through this one.)
            if (bytesPerFrame_ > 0)
                byteStart_ = framePos - std::llround(double(WholeFramesIn(framePos - dataStart_)) *
                                                     bytesPerFrame_);
            if (byteLead <= 0) byteLeadUnsure_ = false;
        }
    }
    // Bytes skipped between this frame and the last one of a stream without stamps: damage.
    // Frames placed by their bytes say it when the frame after it lies off their grid (bytes
    // were cut out or put in); others measure it by their average frame and say that the time
    // after it is not sure.
    int64_t unmeasured = 0;
    if (byteRate_ > 0 && position_ >= 0 && target_ < 0 && bytesEnd_ >= 0 && framePos > bytesEnd_) {
        if (bytesPerFrame_ > 0) {
            const double index = double(framePos - byteStart_) / bytesPerFrame_;
            if (std::abs(index - std::round(index)) * bytesPerFrame_ > 2) unsure = true;
        } else {
            bool estimated = false;
            unmeasured = LostBefore(framePos, bytesEnd_, count, estimated);
            unsure = unsure || estimated;
        }
    }
    if (framePos >= 0 && ownSize > 0) bytesEnd_ = framePos + ownSize;
    const int64_t stamp = countedOnly_ ? AV_NOPTS_VALUE : FrameStamp(frame);
    const double tick = double(stampBase_.num) / stampBase_.den;
    // Coarse stamps (Matroska's milliseconds) tell a jump only beyond their own rounding.
    const int64_t slack = fineStamps_ ? 0 : int64_t(std::ceil(tick * format_.Rate())) + 1;
    // A frame stamped as the one before it, wholly before the sound read so far, whose next
    // frame's stamp follows on from it, is a packet the file holds twice (a block or unit
    // written again): it is left out with the frames counted on from it, and said, so that
    // nothing after it moves. (Vorbis stamps a packet off by a block: not for it.)
    if (stamp != AV_NOPTS_VALUE && unmeasured == 0 && !ownStamps_ && !numbered_ &&
        input_->streams[stream_]->codecpar->codec_id != AV_CODEC_ID_VORBIS) {
        const int64_t placed = std::llround((double(stamp) * tick - origin_) * format_.Rate()) -
                               (fineStamps_ ? 0 : phase_.Offset());
        const bool counted = StampCounted(frame);
        bool repeated =
            counted ? repeats_.InRepeat() : repeats_.Repeats(stamp, placed, at, count, slack);
        if (repeated && !counted) {
            double next = 0;
            repeated = !NextStamp(next) ||
                       std::llabs(std::llround((next - origin_) * format_.Rate()) -
                                  (fineStamps_ ? 0 : phase_.Offset()) - (placed + count)) <= slack;
        }
        if (!counted) repeats_.Take(stamp, repeated);
        if (repeated) {
            if (!measuring_) AddLoss(Bap::ReadLoss::Repeated, placed, count);
            return false;
        }
    }
    // Before the target of a seek, a frame whose precise stamp lies half a frame or more away
    // from the count follows its stamp, so that packets the decoder drops right after the seek
    // do not shift the count (smaller differences are the container's rounding).
    int64_t gap = 0, excess = 0;
    // (How far the frame was moved before its stamp, its start left out.)
    int64_t movedBack = 0;
    if (unmeasured > 0) {
        gap = unmeasured;
        if (statedLength_) gap = std::min(gap, std::max<int64_t>(0, length_ - at));
        if (gap > 0 && !measuring_) AddLoss(Bap::ReadLoss::Gap, at, gap);
        at += gap;
    } else if (at >= 0 && stamp != AV_NOPTS_VALUE && !StampCounted(frame)) {
        const double seconds = double(stamp) * tick;
        const int64_t stamped = std::llround((seconds - origin_) * format_.Rate());
        // Coarse stamps place frames from where they lie against the count before the loss.
        const int64_t placed = fineStamps_ ? stamped : stamped - phase_.Offset();
        // Stamps the frames' own headers give (a WavPack block's first sample): a frame stamped
        // wholly before the sound read so far repeats it and is left out, said; one stamped
        // elsewhere than the count is out of its place, or frames before it were lost: damage.
        if (ownStamps_ && target_ < 0 && stamped != at) {
            if (stamped + count <= at) {
                if (!measuring_) AddLoss(Bap::ReadLoss::Repeated, stamped, count);
                return false;
            }
            throw Berr::Exception(Berr::Damaged);
        }
        if (target_ >= 0) {
            if (fineStamps_ && std::llabs(stamped - at) * 2 >= count &&
                StampHolds(stamped, at, count)) {
                // A stamp ahead of the count of frames decoded since the seek: sound between
                // them did not decode (damage), and the frame is placed as reading on places
                // it: held-back samples at its front before its stamp, and a first frame
                // longer than the time to the next stamp (a Vorbis decoder overlaps it with
                // the last block it saw) left out at its start. From the target up to the
                // frame: silence, said.
                const bool lost = stamped > at && !checked_;
                const int64_t before = at;
                at = stamped;
                if (lost) {
                    if (const int64_t held = HeldAfterLoss(count);
                        held > 0 && stamped - held > before)
                        at -= held;
                    double next = 0;
                    if (NextStamp(next)) {
                        const int64_t span = std::llround((next - origin_) * format_.Rate()) - at;
                        if (span >= 0 && span < count) {
                            excess = count - span;
                            at -= excess;
                            movedBack = excess;
                        }
                    }
                    gap = std::max<int64_t>(0, at + excess - target_);
                    if (statedLength_) gap = std::min(gap, std::max<int64_t>(0, length_ - target_));
                    if (gap > 0 && !measuring_) AddLoss(Bap::ReadLoss::Gap, target_, gap);
                    afterGap_ = gap > 0 ? 2 : 0;
                }
            }
        } else if ((stamped - at) * 2 >= count + 2 * slack && StampHolds(stamped, at, count) &&
                   NextUnitAgrees(frame, stamp, stamped - at)) {
            // Checked sound whose frames jump ahead lost a frame in between: it is damaged.
            if (checked_) throw Berr::Exception(Berr::Damaged);
            // Lossy sound: what did not decode becomes silence of its own length, so this
            // frame and all after it keep their times.
            gap = placed - at;
            // Coarse stamps round the stretch; a codec of one frame length lost whole frames
            // (its length as the stream states it until a second frame shows it).
            if (!fineStamps_) gap = frameRun_.Whole(gap, slack, AssumedFrame(frameRun_.First()));
            // (Samples the decoder held back before the loss, at this frame's front: they
            // belong before its stamp, the silence is that much shorter.)
            if (const int64_t held = HeldAfterLoss(count); held > 0 && gap > held) gap -= held;
            if (statedLength_) gap = std::min(gap, std::max<int64_t>(0, length_ - at));
            const int64_t before = at;
            at += gap;
            afterGap_ = gap > 0 ? 2 : 0;
            // The first frame after the loss may be longer than the time to the next stamp
            // (a Vorbis decoder overlaps it with the last block it saw): its start, made of
            // that overlap, is left out.
            double next = 0;
            if (gap > 0 && NextStamp(next)) {
                const int64_t span = std::llround((next - origin_) * format_.Rate()) -
                                     (fineStamps_ ? 0 : phase_.Offset()) - at;
                if (span >= 0 && span < count - slack) {
                    excess = count - span;
                    at -= excess;
                    movedBack = excess;
                }
            }
            // Where the count that gave the length put the sound after the loss (stamps in
            // milliseconds place it only to within a tick): there.
            if (int64_t shift = 0; gap > 0 && CountedGapShift(at, shift) && gap + shift > 0 &&
                                   2 * std::llabs(shift) < count) {
                gap += shift;
                at += shift;
            }
            if (gap > 0 && !measuring_) AddLoss(Bap::ReadLoss::Gap, before, gap);
        } else if (afterGap_ > 0 && std::llabs(placed - at) > slack &&
                   StampHolds(stamped, at + stamped - placed, count)) {
            // Right after lost data a decoder's first frames may be as long as the window of
            // the last packet it saw makes them, not the lost one's (Vorbis): the stamps place
            // the frames again, a shortfall silent, an excess left out.
            if (placed > at) {
                gap = placed - at;
                if (statedLength_) gap = std::min(gap, std::max<int64_t>(0, length_ - at));
                if (gap > 0 && !measuring_) AddLoss(Bap::ReadLoss::Gap, at, gap);
                at += gap;
            } else {
                excess = std::min<int64_t>(at - placed, count);
                at = placed;
            }
        } else if (transport_ && target_ < 0 && (at - stamped) * 2 >= count &&
                   StampHolds(stamped, at, count) && NextUnitAgrees(frame, stamp, stamped - at)) {
            // A unit of a transport stream stamped before the count: the frames decoded from
            // damaged bytes before it came out longer than the sound they stand for (a zeroed
            // Opus packet's header may state any length), and what was handed out cannot be
            // taken back: the sound from here on lies late by that much, which is said (once,
            // not again at each unit that lies as late).
            unsure = std::llabs(at - stamped - lateBy_) * 2 >= count;
            lateBy_ = at - stamped;
        }
        if (afterGap_ > 0 && gap == 0) --afterGap_;
        // (Only stamps that agree with the count: a damaged block may carry any stamp.)
        if (!fineStamps_ && target_ < 0 && gap == 0 && excess == 0 && afterGap_ == 0 &&
            std::llabs(stamped - at) <= slack)
            phase_.Add(stamped - at, int64_t(std::ceil(tick * format_.Rate() / 2)));
    }
    if (at < 0) {
        // The first frame's stamp, or where the next frame's stamp puts it when that does not
        // follow on from its own.
        double seconds = 0;
        const bool stamped = stamp != AV_NOPTS_VALUE;
        if (stamped) seconds = double(stamp) * tick;
        // (Only Vorbis stamps a packet off by a block, at most half its largest block, and the
        // next stamp counts only when it agrees with the one after it: Ogg Vorbis stamps the
        // packet before a change of block size a block off. The file's first frame of another
        // codec keeps its stamp: a next stamp that does not follow on from it is sound lost
        // after it.)
        double next = 0;
        // (MP4's table states each packet's duration: a frame decoded to another length is
        // placed by its own stamp.)
        int64_t stated = 0;
        const bool offTable = Mp4FrameOffTable(frame, count, stated);
        // (Stamps a frame's own header gives place it, whatever the next one says.)
        // (Nor does the file's first frame keep a stamp that the next one runs back before,
        // where the frame after it follows on from the next: a lone damaged stamp.)
        if (stamped && !ownStamps_ && !offTable && NextStamp(next)) {
            const double following = next - double(count) / format_.Rate();
            const double off = std::abs(following - seconds) * format_.Rate();
            const bool back = (seconds - next) * format_.Rate() > double(slack);
            if (off > double(slack) + 0.5 && (!atOrigin_ || StampsOffByABlock() || back) &&
                (!atOrigin_ || checked_ || back || off <= 4096.0 + double(slack)) &&
                NextStampHolds())
                seconds = following;
        }
        if (atOrigin_) {
            const AVCodecParameters* par = input_->streams[stream_]->codecpar;
            // The first frame of the file defines frame 0, unless whole pages were lost before
            // it: then the stream's start does (its time 0; pages hold a few seconds at most),
            // and the frame keeps its place after a silence as long as the lost pages.
            const double lost = stamped ? seconds : 0.0;
            // ASF: the first packet the demultiplexer finds, when this frame is its decoder's
            // first output (within the frames a decoder holds back at its start). (Matroska's
            // stated start is its first cluster's, where a first packet may lie before it: its
            // frames are placed by their own stamps, which a decoder moves by what it cuts.)
            double first = 0;
            const bool asf = std::strcmp(input_->iformat->name, "asf") == 0;
            // (Matroska: where the decoder gave nothing for its first packets, WMA's two: the
            // first frame is the first packet's, as in the whole file.)
            bool firstKnown =
                asf ? !fineStamps_ && startKnown_ && stamped && FirstPacketSeconds(first) &&
                          first <= seconds + double(slack) / format_.Rate() &&
                          (seconds - first) * format_.Rate() <=
                              double(4 * count + std::max(par->initial_padding, 0) + slack)
                    : startKnown_ && stamped && !StampsOffByABlock() &&
                          std::strstr(input_->iformat->name, "matroska") &&
                          (seconds - streamStart_) * format_.Rate() >
                              double(slack) + format_.Rate() / 1000.0 &&
                          (MatroskaOutputWithheld(seconds, first) ||
                           (MatroskaFirstBlockLate(first) &&
                            std::abs(first - seconds) * format_.Rate() <= double(slack)));
            // (A decoder that gives a frame for every packet, unlike WMA's: the packets before
            // the one this frame came from were damaged, or lost before the first packet read.
            // The frame lies at its own stamp, after silence from the stream's stated start,
            // where the next frame's stamp follows on from it.)
            if (firstKnown && !asf && FramesBeforeStamp(par->codec_id, count) == 0) {
                double following = 0;
                first = seconds;
                firstKnown = NextStamp(following) &&
                             std::abs(following - seconds - double(count) / format_.Rate()) *
                                     format_.Rate() <=
                                 double(slack);
            }
            // (WMA, in any container that states where its first packet lies: its sound lies
            // two frames before its stamp, whichever packets were lost before it.)
            if (const int64_t held =
                    stamped && startKnown_ ? FramesBeforeStamp(par->codec_id, count) : 0;
                held > 0) {
                first = seconds - double(held) / format_.Rate();
                firstKnown = true;
            }
            if (lostPages_ > 0 && lost * format_.Rate() >= 1 && lost <= 10.0 * lostPages_) {
                origin_ = 0;
                at = std::llround(lost * format_.Rate());
                lead_ = at;
            } else if (startKnown_ && stamped &&
                       (firstKnown ? (first - streamStart_) * format_.Rate() >
                                         double(slack) + format_.Rate() / 1000.0
                        : Mp4Table()
                            ? (seconds - streamStart_) * format_.Rate() > double(slack) + 0.5
                            : (seconds - streamStart_) * format_.Rate() >
                                  double((fineStamps_ ? 1 : 4) * count / 2 +
                                         std::max(par->initial_padding, 0) + slack) +
                                      format_.Rate() / 1000.0)) {
                // (MP4's first frame lies at the stream's start: one after it follows packets
                // lost or decoded to nothing.)
                // (Fine stamps place the first frame where the first packet is; with coarse
                // ones a decoder's first frames may be left out within two frames of it: WMA's
                // first comes two frames after its first packet. Its first packet then places
                // it, as the whole file's first packet places the whole file's first frame.)
                // Packets lost before the first that decoded, where the container states where
                // its first packet lies: silence from there up to this frame.
                origin_ = streamStart_;
                at = std::llround(((firstKnown ? first : seconds) - origin_) * format_.Rate());
                // Coarse stamps round the lost stretch; a codec of one frame length lost whole
                // frames (a fresh decoder cuts its delay off the first one).
                const int64_t unit = par->frame_size > 0
                                         ? par->frame_size
                                         : count + std::max(par->initial_padding, 0);
                if (!fineStamps_ && par->codec_id != AV_CODEC_ID_VORBIS && unit > 1) {
                    const int64_t whole = (at + unit / 2) / unit * unit;
                    if (std::llabs(whole - at) <= slack) at = whole;
                }
                origin_ = seconds - double(at) / format_.Rate();
                lead_ = at;
                // (MP4: packets the table lists before it that were read and that the decoder
                // took without refusing any gave no sound (an AAC frame of only its end
                // element): no damage, their time kept silent without a word.)
                double first = 0;
                leadWhole_ = Mp4Table() && refusedAtOrigin_ == 0 && FirstPacketSeconds(first) &&
                             std::abs(first - streamStart_) * format_.Rate() < 0.5;
            } else if (byteLead > 0) {
                // (Stamps placed by the bytes count the lost frames in; stamps the
                // demultiplexer counted start at the first frame it found.)
                const int64_t stampedAt = bytesPerFrame_ > 0 ? byteLead : 0;
                origin_ = seconds - double(stampedAt) / format_.Rate();
                at = byteLead;
                lead_ = at;
                if (byteLeadUnsure_) unsure = true;
            } else {
                if (stamped) origin_ = seconds;
                at = 0;
            }
            atOrigin_ = false;
        } else if (!stamped) {
            at = std::max<int64_t>(target_, 0);
        } else {
            at = std::llround((seconds - origin_) * format_.Rate());
            // Coarse stamps of a counted file: the count places the frame to the sample.
            // A fresh decoder may cut the first frame's start (the codec's delay) and move
            // its stamp: the next frame's place, less this frame, places it then.
            if (stampIndex_ && target_ >= 0) {
                auto place = [&](int64_t t, int64_t& where) {
                    const auto found = std::lower_bound(
                        stampIndex_->begin(), stampIndex_->end(), std::pair(t, int64_t(0)),
                        [](const auto& a, const auto& b) { return a.first < b.first; });
                    if (found == stampIndex_->end() || found->first != t) return false;
                    where = found->second;
                    return true;
                };
                int64_t where = 0;
                double next = 0;
                if (place(stamp, where))
                    at = where;
                else if (NextStamp(next) && place(peek_->best_effort_timestamp, where))
                    at = where - count;
            }
        }
        if (target_ >= 0 && target_ < lead_ && at <= lead_ && at > target_ && position_ < 0) {
            // The first frame after a lost start: silence from the target up to it.
            gap = at - target_;
            if (!measuring_ && !leadWhole_) AddLoss(Bap::ReadLoss::Gap, target_, gap);
        } else if (target_ >= 0 && at > target_ && position_ < 0) {
            // Landed past the target: go further back and decode forward again.
            if (seekTries_ < kSeekRetries) {
                ++seekTries_;
                const double back = preroll_ * std::pow(8.0, seekTries_);
                SeekDemuxer(origin_ + double(target_) / format_.Rate() - back,
                            seekTries_ == kSeekRetries);
                return false;
            }
            // Opened afresh, the file still starts past the target: its stamps do not say
            // where the sound lies, and handing out what came as the target would move it.
            throw Berr::Exception(Berr::SeekError);
        }
    }
    // Vorbis in Matroska or ASF after a lost stretch: its blocks vary in length and their
    // stamps are rounded to the millisecond, and the decoder's first frame after the loss
    // overlaps the last block it saw: such a frame lies only to within a tick, which is said.
    if ((gap > 0 || (lead_ > 0 && lead_ == at)) && VorbisInMilliseconds()) {
        unsure = true;
        leadUnsure_ = leadUnsure_ || (lead_ > 0 && lead_ == at);
    }
    if (int64_t stated = 0; Mp4FrameOffTable(frame, count, stated)) {
        // (Checked sound is all or nothing.)
        if (checked_) throw Berr::Exception(Berr::Damaged);
        if (unsure && !measuring_) AddLoss(Bap::ReadLoss::TimeUnsure, at, 0);
        // (Its stamp places it: no part of it overlaps the frame before.)
        return TakeFrameOffTable(at + movedBack, gap, stated);
    }
    // (The first numbered frame after opening or a seek shows how far its numbers lie from
    // the count, where the stream may number from a later start.)
    if (number >= 0 && numberShift_ == kShiftUnknown) numberShift_ = number - at;
    position_ = at + count;
    frameRun_.Add(count);
    // (A frame read from its own header after a damaged one that swallowed it lies on the
    // grid: what was lost is that one frame.)
    if (unsure && framePos >= 0 &&
        std::any_of(swallowed_.begin(), swallowed_.end(),
                    [&](const auto& s) { return s.second == framePos; }))
        unsure = false;
    if (unsure && !measuring_) AddLoss(Bap::ReadLoss::TimeUnsure, at, 0);
    if (damagedLastAt_ >= 0 && at >= damagedLastAt_) return TakeDamagedLastFrame(at);

    const int channels = format_.Channels();
    if (samples_.size() < size_t(count) * size_t(channels))
        samples_.resize(size_t(count) * size_t(channels));
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(samples_.data())};
    const int converted = api_.swr_convert(
        resampler_.get(), out, count, const_cast<const uint8_t**>(frame->extended_data), count);
    if (converted < 0) throw Berr::Exception(Berr::CodecFailure);
    int64_t skip = std::min<int64_t>(excess, converted);
    if (target_ >= 0) {
        skip = std::clamp<int64_t>(std::max(target_ - at, excess), 0, converted);
        if (at + converted > target_) target_ = -1;
    }
    cursor_ = skip;
    waiting_ = converted - skip;
    silence_ = gap;
    return waiting_ > 0 || silence_ > 0;
}

bool File::TakeDamagedLastFrame(int64_t at) {
    // Silence from the frame's start (or a seek's target in it) to the length, said as lost.
    const int64_t from = target_ >= 0 ? std::max(target_, at) : at;
    target_ = -1;
    cursor_ = waiting_ = 0;
    silence_ = std::max<int64_t>(0, length_ - from);
    position_ = from + silence_;
    if (silence_ > 0 && !measuring_) AddLoss(Bap::ReadLoss::Gap, from, silence_);
    return silence_ > 0;
}

bool File::Mp4Table() const {
    const char* name = input_->iformat ? input_->iformat->name : nullptr;
    return name && std::strstr(name, "mp4") && fineStamps_ && !countedOnly_;
}

bool File::Mp4FrameOffTable(const AVFrame* frame, int count, int64_t& stated) const {
    if (!Mp4Table() || frame->pkt_duration <= 0 || frame->best_effort_timestamp == AV_NOPTS_VALUE)
        return false;
    const AVStream* stream = input_->streams[stream_];
    // (The last packet's duration is what the edit list keeps of it: encoders that pad their
    // last frame decode it whole, longer than it states.)
    const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    if (stream->duration <= 0 ||
        frame->best_effort_timestamp + frame->pkt_duration >= start + stream->duration)
        return false;
    const double tick = double(stampBase_.num) / stampBase_.den;
    stated = std::llround(double(frame->pkt_duration) * tick * format_.Rate());
    // (A table in ticks coarser than a sample rounds each duration.)
    const int64_t slack = int64_t(std::ceil(tick * format_.Rate())) - 1;
    return stated > 0 && std::llabs(stated - count) > slack;
}

bool File::TakeFrameOffTable(int64_t at, int64_t gap, int64_t stated) {
    // (After a seek, silence from the target when it lies in the frame; none before it.)
    const int64_t from = target_ >= 0 ? std::clamp(target_, at, at + stated) : at;
    if (target_ >= 0 && at + stated > target_) target_ = -1;
    const int64_t lost = at + stated - from;
    if (lost > 0 && !measuring_) AddLoss(Bap::ReadLoss::Gap, from, lost);
    position_ = at + stated;
    frameRun_.Add(stated);
    lastCount_ = stated;
    cursor_ = waiting_ = 0;
    silence_ = gap + lost;
    return silence_ > 0;
}

bool File::CountedGapShift(int64_t at, int64_t& shift) {
    if (!countedGaps_ || measuring_) return false;
    auto place = [&](const AVFrame* frame, int64_t& where) {
        const int64_t stamp = FrameStamp(frame);
        const auto found = std::lower_bound(
            countedGaps_->begin(), countedGaps_->end(), std::pair(stamp, int64_t(0)),
            [](const auto& a, const auto& b) { return a.first < b.first; });
        if (stamp == AV_NOPTS_VALUE || found == countedGaps_->end() || found->first != stamp)
            return false;
        where = found->second;
        return true;
    };
    // (The count puts the silence of a loss before the frame whose stamp confirms it: the
    // first or second frame after the loss, or the third, after a first one that overlaps the
    // last block the decoder saw.)
    int64_t where = 0;
    if (place(frame_.get(), where)) {
        shift = where - at;
        return true;
    }
    double next = 0;
    if (!NextStamp(next)) return false;
    int64_t end = at + frame_->nb_samples;
    if (place(peek_.get(), where)) {
        shift = where - end;
        return true;
    }
    if (!peekedAfter_ && !ended_) peekedAfter_ = NextFrame(peekAfter_.get());
    if (!peekedAfter_ || !place(peekAfter_.get(), where)) return false;
    end += peek_->nb_samples;
    shift = where - end;
    return true;
}

int64_t File::HeldAfterLoss(int64_t count) const {
    // (Vorbis frames after a loss overlap the last block the decoder saw, which their stamps
    // place.)
    if (input_->streams[stream_]->codecpar->codec_id == AV_CODEC_ID_VORBIS) return 0;
    return frameRun_.HeldOver(count);
}

bool File::VorbisInMilliseconds() const {
    const char* name = input_->iformat ? input_->iformat->name : nullptr;
    return !fineStamps_ && name &&
           input_->streams[stream_]->codecpar->codec_id == AV_CODEC_ID_VORBIS &&
           (std::strstr(name, "matroska") || std::strcmp(name, "asf") == 0);
}

void File::ReopenInput() {
    LibavInputPtr input = OpenLibavInput(api_, path_, kept_);
    const AVCodec* decoder = nullptr;
    if (PickLibavStream(api_, input.get(), AVMEDIA_TYPE_AUDIO, decoder) != stream_ ||
        decoder != decoder_)
        throw Berr::Exception(Berr::SeekError);
    input_ = std::move(input);
}

void File::SeekDemuxer(double seconds, bool fromStart) {
    AVFormatContext* input = input_.get();
    int result = -1;
    if (!fromStart && !countedOnly_ && seconds > origin_) {
        const double ticks = seconds * timeBase_.den / timeBase_.num;
        int64_t ts = int64_t(std::floor(std::min(ticks, 9e18)));
        // (AVI read by its chunks: the demultiplexer's own stamp of the chunk found.)
        const bool known = !avi_ || AviSeekStamp(seconds, ts);
        if (known) result = api_.avformat_seek_file(input, stream_, INT64_MIN, ts, ts, 0);
        if (known && result < 0)
            result = api_.av_seek_frame(input, stream_, ts, AVSEEK_FLAG_BACKWARD);
    }
    if (peeked_) api_.av_frame_unref(peek_.get());
    if (peekedAfter_) api_.av_frame_unref(peekAfter_.get());
    peeked_ = peekedAfter_ = false;
    if (result < 0) {
        // Before the first sample, nothing earlier found, or the last resort: the file opened
        // afresh, which reads from its first packet whatever its container. (A seek to the
        // smallest stamp there is leaves some demultiplexers where they were, and says it
        // succeeded: MP4 sound whose first packet starts before 0 and is cut by the edit
        // list; a seek to the first packet's own stamp may leave out the packets a decoder
        // needs before it.) A new decoder from the stream as opened: it leaves out the codec's
        // delay at the start again (Opus's pre-skip), which a flushed one hands out.
        ReopenInput();
        OpenDecoder();
    } else {
        // Elsewhere the open decoder, flushed: a new one would take the stream's parameters
        // as the demultiplexer holds them by now, and some rename the codec while reading
        // (MPEG audio in a transport stream starts as layer III and turns into layer II).
        // What a flush leaves of the old position (overlap) is gone within the preroll
        // decoded ahead of the target.
        api_.avcodec_flush_buffers(codec_.get());
    }
    frameRun_.Fresh();
    phase_.Reset();
    repeats_.Reset();
    packetRepeats_.Reset();
    stampOrder_.Reset(api_);
    if (numbered_ && !numberFromStart_) numberShift_ = kShiftUnknown;
    lateBy_ = 0;
    bytesEnd_ = -1;
    posDrift_ = 0;
    draining_ = ended_ = lostAtEnd_ = false;
    readFailed_ = false;
    afterGap_ = 0;
    // Counted sound starts again at its first frame.
    position_ = countedOnly_ ? 0 : -1;
    cursor_ = waiting_ = silence_ = 0;
}

int File::Seek(int64_t frame) {
    if (!input_) return Berr::NotOpen;
    if (frame < 0) frame = 0;
    const int result = Berr::Guard([&] {
        seekTries_ = 0;
        target_ = frame;
        SeekDemuxer(origin_ + double(frame) / format_.Rate() - preroll_, false);
        return 0;
    });
    lost_ = result != 0;
    // A file that can no longer be opened afresh (moved or deleted since) is a seek that
    // failed, whatever the opening said.
    return result == 0 || result == Berr::NotOpen ? result : int(Berr::SeekError);
}

int File::CloseRead() {
    if (!input_) return Berr::NotOpen;
    Reset();
    return 0;
}

bool RegisterLibavAudioFormat() {
    return AttachBuiltInFormat(File::Entry());
}

} // namespace libav
