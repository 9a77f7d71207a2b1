// MPEG audio layer III (tag 0x55): decoding over libmpg123, encoding over libmp3lame. A decoding
// stream feeds the compressed bytes to the decoder only as it asks for them, so a convert
// consumes exactly what it turned into samples; every frame decodes to its full sample count
// (no gapless trimming), which keeps lengths and seek positions in whole frames.
#include "platform/acm/drivers.h"
#include "platform/dl/dl.h"

#include <lame/lame.h>
#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Acm::Detail {
namespace {

// Kept from high to low because List shows the rates in this order.
constexpr uint32_t kRates[] = {48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
// Both bit rate tables have 14 entries in rising order; List walks either one from index 13 down
// to 0.
constexpr int kMpeg1Kbps[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr int kMpeg2Kbps[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
constexpr uint16_t kExtraBytes = 12; // id, flags, block size, frames per block, codec delay

bool KnownRate(uint32_t rate) {
    return std::find(std::begin(kRates), std::end(kRates), rate) != std::end(kRates);
}

// The two sample layouts that both directions handle: DecodeStream asks mpg123 for one of them,
// and EncodeStream picks the LAME entry point by the same tag.
bool IsSamples(const WaveFormatEx& w) {
    return (w.wFormatTag == TagPcm && w.wBitsPerSample == 16) ||
           (w.wFormatTag == TagIeeeFloat && w.wBitsPerSample == 32);
}

bool IsMpeg(const WaveFormatEx& w) {
    return w.wFormatTag == TagMpegLayer3 && (w.nChannels == 1 || w.nChannels == 2) &&
           KnownRate(w.nSamplesPerSec);
}

// Bytes of one sample across all channels: 4 for 16-bit stereo, 8 for float stereo. The encoder
// divides by it; OpenStream has by then checked the bits and a channel count of 1 or 2, so it is
// not zero.
uint32_t SampleBytes(const WaveFormatEx& w) {
    return w.wBitsPerSample / 8u * w.nChannels;
}

// Both libraries are loaded when the first stream of their direction opens, not linked: a
// program that never meets MPEG audio loads neither, and one that runs without them fails to
// open such a stream instead of failing to start. These pointers take the libraries' names in
// this namespace, so the calls below go through them. The decoder's header maps some names to
// newer entry points (mpg123_param to mpg123_param2): each pointer is bound to the symbol its
// name expands to, which is the one the header declares.
#define CM_MPG123_FUNCTIONS(X)                                                                     \
    X(mpg123_delete)                                                                               \
    X(mpg123_feed)                                                                                 \
    X(mpg123_format)                                                                               \
    X(mpg123_format_none)                                                                          \
    X(mpg123_getformat)                                                                            \
    X(mpg123_init)                                                                                 \
    X(mpg123_new)                                                                                  \
    X(mpg123_open_feed)                                                                            \
    X(mpg123_param)                                                                                \
    X(mpg123_read)

#define CM_LAME_FUNCTIONS(X)                                                                       \
    X(lame_close)                                                                                  \
    X(lame_encode_buffer)                                                                          \
    X(lame_encode_buffer_ieee_float)                                                               \
    X(lame_encode_buffer_interleaved)                                                              \
    X(lame_encode_buffer_interleaved_ieee_float)                                                   \
    X(lame_encode_flush)                                                                           \
    X(lame_get_brate)                                                                              \
    X(lame_init)                                                                                   \
    X(lame_init_params)                                                                            \
    X(lame_set_VBR)                                                                                \
    X(lame_set_bWriteVbrTag)                                                                       \
    X(lame_set_brate)                                                                              \
    X(lame_set_in_samplerate)                                                                      \
    X(lame_set_mode)                                                                               \
    X(lame_set_num_channels)                                                                       \
    X(lame_set_out_samplerate)                                                                     \
    X(lame_set_quality)

#define CM_DECLARE(name) decltype(&::name) name = nullptr;
CM_MPG123_FUNCTIONS(CM_DECLARE)
CM_LAME_FUNCTIONS(CM_DECLARE)
#undef CM_DECLARE

#define CM_NAME_OF(name) #name
#define CM_BIND(name) lib.Bind(name, CM_NAME_OF(name));

// Binds the decoder library and initialises it once; false when it cannot be loaded.
bool DecoderBound() {
    // The result is kept for the life of the process, a failure included: a library that did not
    // load is not tried again.
    static const bool bound = [] {
        Dl::Binding lib(L"libmpg123.so.0");
        CM_MPG123_FUNCTIONS(CM_BIND)
        if (!lib.Complete()) return false;
        // Comes before any mpg123_new, because OpenStream starts a DecodeStream only after this
        // function has returned true.
        mpg123_init();
        return true;
    }();
    return bound;
}

// Binds the encoder library once; false when it cannot be loaded.
bool EncoderBound() {
    static const bool bound = [] {
        Dl::Binding lib(L"libmp3lame.so.0");
        CM_LAME_FUNCTIONS(CM_BIND)
        return lib.Complete();
    }();
    return bound;
}

#undef CM_BIND
#undef CM_NAME_OF

// Turns MPEG bytes into samples of exactly the destination format. OpenStream must call Start with
// success before Convert, since the constructor only copies the formats and leaves the handle
// null.
class DecodeStream : public StreamCodec {
public:
    DecodeStream(const WaveFormatEx& src, const WaveFormatEx& dst) : src_(src), dst_(dst) {}
    ~DecodeStream() override {
        if (handle_) mpg123_delete(handle_);
    }

    // Builds a fresh decoder, and serves both the first opening and Reset. A restart drops any
    // compressed bytes and samples the old handle still held.
    bool Start() {
        if (handle_) mpg123_delete(handle_);
        int err = 0;
        handle_ = mpg123_new(nullptr, &err);
        if (!handle_) return false;
        mpg123_param(handle_, MPG123_FLAGS, MPG123_QUIET, 0.0);
        mpg123_param(handle_, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
        // A limit of -1 lets the decoder search as far as needed for the next frame header, so a
        // long stretch of other data does not end the stream.
        mpg123_param(handle_, MPG123_RESYNC_LIMIT, -1, 0.0);
        // Clears every output format first, so that the single one set below is the only one the
        // decoder may produce.
        mpg123_format_none(handle_);
        const int enc = dst_.wFormatTag == TagPcm ? MPG123_ENC_SIGNED_16 : MPG123_ENC_FLOAT_32;
        const int ch = dst_.nChannels == 1 ? MPG123_MONO : MPG123_STEREO;
        if (mpg123_format(handle_, long(dst_.nSamplesPerSec), ch, enc) != MPG123_OK) return false;
        // Feed mode: the decoder has no file to read and gets its input from Convert through
        // mpg123_feed.
        return mpg123_open_feed(handle_) == MPG123_OK;
    }

    uint32_t Size(uint32_t bytes, uint32_t& out, uint32_t flags) override {
        // 1152 samples is the MPEG-1 frame length; MPEG-2 frames have 576, so the estimate errs on
        // the large side. For 240 bytes to 16-bit stereo it is (240 / 24 + 2) * 4608 = 55296
        // bytes.
        const uint64_t frameOut = 1152ull * SampleBytes(dst_);
        if (flags & StreamSizeDestination)
            out = uint32_t(std::min<uint64_t>(uint64_t(bytes) + 4096, 0xFFFFFFF0u));
        else // the smallest frame (MPEG-2, 8 kbit/s at 24 kHz) is 24 bytes
            out = uint32_t(std::min<uint64_t>((bytes / 24 + 2) * frameOut, 0xFFFFFFF0u));
        return NoError;
    }

    // Alternates between reading and feeding until the destination is full or the decoder wants
    // more than the source has. Compressed bytes left inside the decoder carry over to the next
    // call, so that call may produce samples before it feeds anything.
    uint32_t Convert(StreamHeader& h, uint32_t) override {
        h.cbSrcLengthUsed = h.cbDstLengthUsed = 0;
        uint32_t fed = 0;
        while (h.cbDstLengthUsed < h.cbDstLength) {
            size_t done = 0;
            const int r = mpg123_read(handle_, h.pbDst + h.cbDstLengthUsed,
                                      h.cbDstLength - h.cbDstLengthUsed, &done);
            // Counted before the result is looked at, because a read can deliver bytes along with
            // a code such as MPG123_NEED_MORE.
            h.cbDstLengthUsed += uint32_t(done);
            // Reported once the decoder knows the stream's format, and again if it changes. It is
            // no failure in itself: reading goes on if rate and channels match the destination,
            // and stops with Error if the stream does not hold what its format record says.
            if (r == MPG123_NEW_FORMAT) {
                long rate = 0;
                int channels = 0, enc = 0;
                mpg123_getformat(handle_, &rate, &channels, &enc);
                if (rate != long(dst_.nSamplesPerSec) || channels != dst_.nChannels) return Error;
                continue;
            }
            if (r == MPG123_NEED_MORE) {
                if (fed >= h.cbSrcLength) break;
                // Feeding at most 4096 bytes at a time keeps the source from being taken in whole
                // when the destination fills up early.
                const uint32_t n = std::min<uint32_t>(h.cbSrcLength - fed, 4096);
                if (mpg123_feed(handle_, h.pbSrc + fed, n) != MPG123_OK) return Error;
                fed += n;
                continue;
            }
            if (r == MPG123_OK || r == MPG123_DONE) {
                if (done == 0 && r == MPG123_DONE) break;
                continue;
            }
            // An error that still delivered samples is passed over and the next read tries to go
            // on; one without samples ends the call.
            if (r == MPG123_ERR && done > 0) continue;
            return Error;
        }
        // Set only on this path: when the call ends in Error, the header still reports 0 source
        // bytes used.
        h.cbSrcLengthUsed = fed;
        // Whole samples only; a decoder that stopped mid-sample keeps the rest for the next call.
        return NoError;
    }

    uint32_t Reset() override { return Start() ? NoError : Error; }

private:
    WaveFormatEx src_, dst_;
    mpg123_handle* handle_ = nullptr;
};

// Turns samples into constant bit rate MPEG audio. Encoded bytes go through pending_, so the
// caller's destination may be smaller than what LAME returns at once. As with DecodeStream, Start
// must succeed before Convert.
class EncodeStream : public StreamCodec {
public:
    EncodeStream(const WaveFormatEx& src, const WaveFormatEx& dst) : src_(src), dst_(dst) {}
    ~EncodeStream() override {
        if (lame_) lame_close(lame_);
    }

    // Sets up a new encoder for opening and for Reset. Clearing pending_ and flushed_ keeps bytes
    // of the old run out of the new one and lets the new one be flushed in its turn.
    bool Start() {
        if (lame_) lame_close(lame_);
        pending_.clear();
        flushed_ = false;
        lame_ = lame_init();
        if (!lame_) return false;
        lame_set_in_samplerate(lame_, int(dst_.nSamplesPerSec));
        lame_set_out_samplerate(lame_, int(dst_.nSamplesPerSec));
        lame_set_num_channels(lame_, dst_.nChannels);
        lame_set_mode(lame_, dst_.nChannels == 1 ? MONO : JOINT_STEREO);
        // The format record gives bytes per second, LAME takes kilobits: 16000 * 8 / 1000 = 128.
        lame_set_brate(lame_, int(dst_.nAvgBytesPerSec * 8 / 1000));
        lame_set_VBR(lame_, vbr_off);
        lame_set_bWriteVbrTag(lame_, 0);
        lame_set_quality(lame_, 2);
        // The encoder moves a bit rate its MPEG version lacks to another: refused.
        return lame_init_params(lame_) >= 0 &&
               lame_get_brate(lame_) == int(dst_.nAvgBytesPerSec * 8 / 1000);
    }

    uint32_t Size(uint32_t bytes, uint32_t& out, uint32_t flags) override {
        // The source direction uses LAME's worst case of 1.25 bytes per sample plus 7200. One
        // second of 44100 Hz 16-bit stereo is 176400 bytes, or 44100 frames, giving 55125 + 7200 =
        // 62325. The destination direction rounds down to whole sample frames.
        const uint32_t frame = SampleBytes(src_);
        if (flags & StreamSizeDestination)
            out = uint32_t(std::min<uint64_t>(uint64_t(bytes) * 4, 0x7FFFFFF0u) / frame * frame);
        else
            out = uint32_t(std::min<uint64_t>(uint64_t(bytes / frame) * 5 / 4 + 7200, 0xFFFFFFF0u));
        return NoError;
    }

    // Each call does one of three things before copying out: encode new input, flush at the end,
    // or neither while older output is still waiting. With 2500 bytes pending and room for 1000,
    // it takes three calls to drain them, and the later two use no input.
    uint32_t Convert(StreamHeader& h, uint32_t flags) override {
        h.cbSrcLengthUsed = h.cbDstLengthUsed = 0;
        const uint32_t frame = SampleBytes(src_);
        if (pending_.empty() && h.cbSrcLength >= frame) {
            // The cap of 1048576 frames bounds the temporary buffer and keeps the count within an
            // int. The rest of the source is reported as unused and is left to a following call.
            const int frames = int(std::min<uint32_t>(h.cbSrcLength / frame, 1 << 20));
            std::vector<uint8_t> out(size_t(frames) * 5 / 4 + 7200);
            int n;
            if (src_.wFormatTag == TagPcm) {
                auto* s = reinterpret_cast<short*>(h.pbSrc);
                n = src_.nChannels == 2
                        ? lame_encode_buffer_interleaved(lame_, s, frames, out.data(),
                                                         int(out.size()))
                        : lame_encode_buffer(lame_, s, s, frames, out.data(), int(out.size()));
            } else {
                auto* f = reinterpret_cast<float*>(h.pbSrc);
                n = src_.nChannels == 2
                        ? lame_encode_buffer_interleaved_ieee_float(lame_, f, frames, out.data(),
                                                                    int(out.size()))
                        : lame_encode_buffer_ieee_float(lame_, f, f, frames, out.data(),
                                                        int(out.size()));
            }
            if (n < 0) return Error;
            pending_.assign(out.begin(), out.begin() + n);
            h.cbSrcLengthUsed = uint32_t(frames) * frame;
        } else if (pending_.empty() && (flags & ConvertEnd) && !flushed_) {
            // Reached only when less than one whole sample is left in the source, so a ConvertEnd
            // call that still brings samples encodes them first and the flush needs a further
            // call.
            std::vector<uint8_t> out(7200);
            const int n = lame_encode_flush(lame_, out.data(), int(out.size()));
            if (n < 0) return Error;
            pending_.assign(out.begin(), out.begin() + n);
            // Stops repeated ConvertEnd calls from flushing again; after this they only drain
            // pending_ and then return 0 bytes. Start clears it.
            flushed_ = true;
            h.cbSrcLengthUsed = h.cbSrcLength; // a trailing part sample is dropped
        }
        // Copies what fits and keeps the remainder at the front of pending_, so the bytes leave in
        // the order LAME made them.
        const uint32_t n = std::min<uint32_t>(h.cbDstLength, uint32_t(pending_.size()));
        std::memcpy(h.pbDst, pending_.data(), n);
        pending_.erase(pending_.begin(), pending_.begin() + n);
        h.cbDstLengthUsed = n;
        return NoError;
    }

    uint32_t Reset() override { return Start() ? NoError : Error; }

private:
    WaveFormatEx src_, dst_;
    lame_global_flags* lame_ = nullptr;
    // Encoded bytes not yet handed to the caller; no new input is taken until it is empty.
    std::vector<uint8_t> pending_;
    bool flushed_ = false;
};

// The list: every rate from high to low, its bit rates from high to low, stereo then mono.
// 8-12 kHz (MPEG-2.5) are written at 64 kbps at most.
std::vector<WaveFormatEx> List() {
    std::vector<WaveFormatEx> list;
    // Gives 216 formats: 14 bit rates in stereo and mono for each of the six rates from 16000 Hz
    // up (168), and 8 bit rates for each of the three below (48). A format's index is its position
    // here, so changing the order renumbers what FormatDetails returns.
    for (uint32_t rate : kRates) {
        const int* table = rate >= 32000 ? kMpeg1Kbps : kMpeg2Kbps;
        for (int i = 13; i >= 0; --i)
            for (uint16_t ch : {uint16_t(2), uint16_t(1)}) {
                if (rate < 16000 && table[i] > 64) continue;
                WaveFormatEx w;
                w.wFormatTag = TagMpegLayer3;
                w.nChannels = ch;
                w.nSamplesPerSec = rate;
                // 1000 bits to the kilobit: 128 kbps is stored as 16000 bytes per second, which
                // EncodeStream::Start turns back into 128.
                w.nAvgBytesPerSec = uint32_t(table[i] * 1000 / 8);
                w.nBlockAlign = 1;
                w.wBitsPerSample = 0;
                w.cbSize = kExtraBytes;
                list.push_back(w);
            }
    }
    return list;
}

// Writes the fields that follow the base record, so the caller's buffer must extend past it by
// kExtraBytes; FormatDetails checks that first. The rate is used as a divisor and must not be
// zero.
void PutExtra(WaveFormatEx* w) {
    auto* e = reinterpret_cast<uint8_t*>(w) + sizeof(WaveFormatEx);
    const uint32_t spf = w->nSamplesPerSec >= 32000 ? 1152 : 576;
    // The frame length in bytes, rounded down as padding is off: 128 kbps at 44100 Hz gives 16000
    // * 1152 / 44100 = 417.
    const uint32_t block = w->nAvgBytesPerSec * spf / w->nSamplesPerSec;
    const uint16_t v[5] = {1, 0, 0, 1, 0};
    // Lays down the first ten bytes as 16-bit values; the single byte writes below then replace
    // some of them, so they have to come after this copy.
    std::memcpy(e, v, 10);
    e[2] = 2; // flags: padding off
    e[6] = uint8_t(block & 0xFF);
    e[7] = uint8_t(block >> 8);
    e[8] = 1;
}

class MpegLayer3Driver : public Driver {
public:
    // The low four bits of flags choose the kind of query. This driver has a single tag, so only
    // index 0 exists, and a largest-size query may also name tag 0. All accepted queries get the
    // same answer.
    uint32_t FormatTagDetails(Acm::FormatTagDetails& d, uint32_t flags) override {
        if ((flags & 0xF) == FormatTagDetailsIndex && d.dwFormatTagIndex != 0) return InvalidParam;
        if ((flags & 0xF) == FormatTagDetailsTag && d.dwFormatTag != TagMpegLayer3)
            return NotPossible;
        if ((flags & 0xF) == FormatTagDetailsLargestSize && d.dwFormatTag != TagMpegLayer3 &&
            d.dwFormatTag != 0)
            return NotPossible;
        d.dwFormatTagIndex = 0;
        d.dwFormatTag = TagMpegLayer3;
        d.cbFormatSize = sizeof(WaveFormatEx) + kExtraBytes;
        d.fdwSupport = SupportCodec;
        d.cFormats = uint32_t(List().size());
        std::wcsncpy(d.szFormatTag, L"MPEG Layer-3", 47);
        return NoError;
    }

    uint32_t FormatDetails(Acm::FormatDetails& d, uint32_t flags) override {
        if (d.dwFormatTag != TagMpegLayer3 || !d.pwfx) return NotPossible;
        // Checked before anything is written, because PutExtra stores behind the base record.
        if (d.cbwfx < sizeof(WaveFormatEx) + kExtraBytes) return InvalidParam;
        // By index the record is filled from the list; otherwise the caller's own record is
        // checked and only described, and its bit rate need not be one from the list.
        if ((flags & 0xF) == FormatDetailsIndex) {
            const auto list = List();
            if (d.dwFormatIndex >= list.size()) return InvalidParam;
            *d.pwfx = list[d.dwFormatIndex];
            PutExtra(d.pwfx);
        } else if (!IsMpeg(*d.pwfx)) {
            return NotPossible;
        }
        const WaveFormatEx& w = *d.pwfx;
        d.fdwSupport = SupportCodec;
        std::swprintf(d.szFormat, 128, L"%u kBit/s, %u Hz, %ls", w.nAvgBytesPerSec * 8 / 1000,
                      w.nSamplesPerSec, w.nChannels == 1 ? L"Mono" : L"Stereo");
        return NoError;
    }

    uint32_t OpenStream(const WaveFormatEx& src, const WaveFormatEx& dst, uint32_t flags,
                        std::unique_ptr<StreamCodec>& out) override {
        const bool decode = IsMpeg(src) && IsSamples(dst);
        // The byte rate has to be set for encoding because it is the only source of the bit rate;
        // decoding takes that from the stream itself.
        const bool encode = IsSamples(src) && IsMpeg(dst) && dst.nAvgBytesPerSec > 0;
        if (!decode && !encode) return NotPossible;
        // Neither direction resamples or mixes channels here.
        if (src.nChannels != dst.nChannels || src.nSamplesPerSec != dst.nSamplesPerSec)
            return NotPossible;
        // A query is answered from the formats alone, without loading a library. A real open can
        // therefore still fail, for instance on a bit rate that LAME would change.
        if (flags & StreamOpenQuery) return NoError;
        if (decode) {
            if (!DecoderBound()) return Error;
            auto s = std::make_unique<DecodeStream>(src, dst);
            // The stream reaches the caller only once it has started; on failure it is destroyed
            // here and out stays untouched.
            if (!s->Start()) return Error;
            out = std::move(s);
        } else {
            if (!EncoderBound()) return NotPossible;
            auto s = std::make_unique<EncodeStream>(src, dst);
            if (!s->Start()) return NotPossible;
            out = std::move(s);
        }
        return NoError;
    }
};

} // namespace

std::unique_ptr<Driver> NewMpegLayer3Driver() {
    return std::make_unique<MpegLayer3Driver>();
}

} // namespace Acm::Detail
