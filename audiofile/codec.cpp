/*
 * Converts between stored audio samples and floats, mostly in place in one buffer. SampleTraits
 * holds the arithmetic for each sample type; BasicDecoder reads bytes, swaps them if needed and
 * turns them into floats, and BasicEncoder runs the same steps in reverse. The G.711 functions and
 * the byte-order helpers work on plain buffers without a codec object. Because input and output
 * share memory, the direction of each loop matters: growing data is converted from the end,
 * shrinking data from the start. Failures of readers, writers and buffers surface as exceptions.
 */
#include "audiofile/codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audiofile/file.h"
#include "audiofile/options.h"
#include "audiofile/samples.h"

// ---- Byte sinks and bases ------------------------------------------------------------------

void CodecFileWriter::Write(const void* buffer, int64_t bytes) {
    // An empty block is no error and never reaches the file. A short write counts as a failure,
    // since a partly written block would shift all samples after it.
    if (bytes <= 0) return;
    if (file_->Write(buffer, bytes) != bytes) throw Berr::Exception(Berr::WriteError);
}

// Both buffers get the same size. With zero or fewer bytes none is allocated and bufferSize_ stays
// 0, which BasicEncoder::Encode refuses.
AudioCodec::AudioCodec(int channels, int bufferBytes) : channels_(channels), bufferSize_(0) {
    if (bufferBytes > 0) {
        in_.AllocOrThrow(size_t(bufferBytes));
        out_.AllocOrThrow(size_t(bufferBytes));
        bufferSize_ = bufferBytes;
    }
}

AudioDecoder::AudioDecoder(CodecReader* reader, int channels, int bufferBytes)
    : AudioCodec(channels, bufferBytes), reader_(reader) {}

void AudioDecoder::Open() {
    // A missing reader is reported just like one that fails to open.
    if (!reader_ || !reader_->Open()) throw Berr::Exception(Berr::NotFound);
}

void AudioDecoder::Close() {
    if (reader_) reader_->Close();
}

void AudioDecoder::Rename(const wchar_t* oldPath, const wchar_t* newPath) {
    if (!reader_ || !reader_->Rename(oldPath, newPath)) throw Berr::Exception(Berr::RenameFailed);
}

AudioEncoder::AudioEncoder(CodecWriter* writer, int channels, int bufferBytes)
    : AudioCodec(channels, bufferBytes), writer_(writer) {}

void AudioEncoder::Open() {
    // Unlike the decoder's Open, a missing writer is accepted here; Encode does need one.
    if (writer_) writer_->Open();
}

void AudioEncoder::Close() {
    if (writer_) writer_->Close();
}

// Asked anew for each conversion call, so a changed setting applies from the next block. Of the
// sample types here only the two 8-bit ones use it.
bool DitherEnabled() noexcept {
    return LibrarySettings().dither != 0;
}

// ---- Sample traits -------------------------------------------------------------------------

namespace {

// Integers scale by 2^(bits-1) both ways: a sample v of b bits decodes to v / 2^(b-1) and
// encodes as round(x * 2^(b-1)) held within the type's range, so integer samples pass through
// any chain of modules unchanged. Unsigned samples are offset by 2^(b-1) first.
constexpr float kInv128 = 1.0f / 128.0f;
constexpr float kInv2048 = 1.0f / 2048.0f;
constexpr float kInv32768 = 1.0f / 32768.0f;

// Going through memcpy allows any alignment and lets one buffer hold floats and integers without
// breaking the aliasing rules.
template <class V> V Load(const void* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class V> void Store(void* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

// A 12-bit sample: round(x * 2048) within -2048 .. 2047; NaN is 0.
inline int32_t To12(float x) {
    // Only NaN differs from itself. It must go before the clamp, which would let it through to an
    // undefined integer conversion.
    if (!(x == x)) return 0;
    // Rounded in double, then clamped: 1.0 gives 2048 and is held at 2047, while -1.0 gives -2048
    // and fits.
    const double r = std::nearbyint(double(x) * 2048.0);
    return int32_t(std::clamp(r, -2048.0, 2047.0));
}

} // namespace

template <> struct SampleTraits<signed char> {
    static float ToFloat(const uint8_t* p) { return float(int8_t(*p)) * kInv128; }
    static void FromFloat(const float* x, uint8_t* out, size_t n) {
        // FloatToInt8 writes forwards; in place is safe since out never passes x.
        FloatToInt8(x, reinterpret_cast<int8_t*>(out), n, DitherEnabled());
    }
};
template <> struct SampleTraits<unsigned char> {
    static float ToFloat(const uint8_t* p) { return float(int(*p) - 128) * kInv128; }
    static void FromFloat(const float* x, uint8_t* out, size_t n) {
        FloatToInt8(x, reinterpret_cast<int8_t*>(out), n, DitherEnabled());
        // Adding 128 modulo 256 turns the signed result into the unsigned form: -128 becomes 0, 0
        // becomes 128 and 127 becomes 255.
        for (size_t i = 0; i < n; ++i)
            out[i] = uint8_t(out[i] + 128);
    }
};
template <> struct SampleTraits<short> {
    static float ToFloat(const uint8_t* p) { return float(Load<int16_t>(p)) * kInv32768; }
    static void FromFloat(const float* x, uint8_t* out, size_t n) {
        // In place: converting in blocks keeps every write behind every read.
        int16_t tmp[256];
        for (size_t i = 0; i < n; i += 256) {
            size_t k = std::min<size_t>(256, n - i);
            FloatToInt16(x + i, tmp, k);
            std::memcpy(out + 2 * i, tmp, 2 * k);
        }
    }
};
template <> struct SampleTraits<pcm24> {
    static float ToFloat(const uint8_t* p) {
        // The three little-endian bytes go into the top of the word so that the shift back by 8
        // copies the sign: FF FF FF becomes FFFFFF00, then -1.
        int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
        return float(double(v) / 8388608.0);
    }
    static void FromFloat(const float* x, uint8_t* out, size_t n) {
        uint8_t tmp[3 * 256];
        for (size_t i = 0; i < n; i += 256) {
            size_t k = std::min<size_t>(256, n - i);
            // The block goes through tmp because three-byte output and four-byte input overlap in
            // the same buffer; the copy ends at or before the next float to be read.
            FloatToInt24(x + i, tmp, k);
            std::memcpy(out + 3 * i, tmp, 3 * k);
        }
    }
};
template <> struct SampleTraits<int> {
    static float ToFloat(const uint8_t* p) {
        // Divided in double, so the value is rounded only once, on the way to float.
        return float(double(Load<int32_t>(p)) / 2147483648.0);
    }
    static void FromFloat(const float* x, uint8_t* out, size_t n) {
        // Same width: each sample is read before it is overwritten.
        for (size_t i = 0; i < n; ++i) {
            const float v = Load<float>(x + i);
            int32_t s;
            FloatToInt32(&v, &s, 1);
            Store<int32_t>(out + 4 * i, s);
        }
    }
};
template <> struct SampleTraits<float> {
    static float ToFloat(const uint8_t* p) { return Load<float>(p); }
    static void FromFloat(const float* x, uint8_t* out, size_t n) {
        // Source and destination may overlap, which memmove allows; in place there is nothing to
        // do.
        if (reinterpret_cast<const uint8_t*>(x) != out) std::memmove(out, x, 4 * n);
    }
};
template <> struct SampleTraits<double> {
    static float ToFloat(const uint8_t* p) { return float(Load<double>(p)); }
    static void FromFloat(const float* x, uint8_t* out, size_t n) {
        // Widening: every 8-byte write lands beyond the 4-byte reads still to come when going
        // backwards.
        for (size_t i = n; i-- > 0;)
            Store<double>(out + 8 * i, double(Load<float>(x + i)));
    }
};
template <> struct SampleTraits<unsigned short> {
    static float ToFloat(const uint8_t* p) {
        return float(int(Load<uint16_t>(p)) - 32768) * kInv32768;
    }
    static void FromFloat(const float* x, uint8_t* out, size_t n) {
        SampleTraits<short>::FromFloat(x, out, n);
        // Flipping the top bit of a 16-bit word adds 32768 modulo 65536, which maps -32768 to 0
        // and 32767 to 65535.
        for (size_t i = 0; i < n; ++i)
            Store<uint16_t>(out + 2 * i, uint16_t(Load<uint16_t>(out + 2 * i) ^ 0x8000));
    }
};
// 12-bit samples sit in the low bits of a 16-bit word.
template <> struct SampleTraits<pcm12> {
    static float ToFloat(const uint8_t* p) {
        // Shifting up by 4 drops the word's top four bits, and the signed shift back extends bit
        // 11: 0x0FFF becomes -16, then -1, so the result is -1/2048.
        return float(int16_t(uint16_t(Load<uint16_t>(p) << 4)) >> 4) * kInv2048;
    }
    static void FromFloat(const float* x, uint8_t* out, size_t n) {
        for (size_t i = 0; i < n; ++i)
            Store<int16_t>(out + 2 * i, int16_t(To12(Load<float>(x + i))));
    }
};
template <> struct SampleTraits<pcmu12> {
    static float ToFloat(const uint8_t* p) {
        // The top four bits are masked off; code 2048 is silence, 0 is -1.0.
        return float(int(Load<uint16_t>(p) & 0x0FFF) - 2048) * kInv2048;
    }
    static void FromFloat(const float* x, uint8_t* out, size_t n) {
        for (size_t i = 0; i < n; ++i)
            Store<uint16_t>(out + 2 * i, uint16_t(To12(Load<float>(x + i)) + 2048));
    }
};

// ---- Basic coders --------------------------------------------------------------------------

template <class T, bool Swap> void BasicDecoder<T, Swap>::Convert(void* buffer, size_t count) {
    constexpr size_t B = sizeof(T);
    auto* bytes = static_cast<uint8_t*>(buffer);
    auto* out = static_cast<float*>(buffer);
    // Native floats are already in their final form.
    if constexpr (std::is_same_v<T, float> && !Swap) {
        return;
    } else {
        // Samples of up to four bytes grow into floats: last chunk first, each chunk copied
        // aside and written forwards, which never reaches the bytes of earlier chunks
        // (4 * start >= B * start). Wider samples shrink: first chunk first.
        constexpr size_t kChunk = 512;
        alignas(16) uint8_t tmp[kChunk * B];
        auto convert = [&](size_t start, size_t n) {
            std::memcpy(tmp, bytes + start * B, n * B);
            // Swapped in the copy, before conversion, because ToFloat expects native order.
            if constexpr (Swap) SwapByteOrder(tmp, tmp, int(B), n);
            for (size_t i = 0; i < n; ++i)
                out[start + i] = SampleTraits<T>::ToFloat(tmp + i * B);
        };
        if constexpr (B <= 4) {
            // With 1200 two-byte samples the chunks start at 688, 176 and 0. The first writes from
            // byte 2752 on, while the unread samples end at byte 1376.
            size_t end = count;
            while (end > 0) {
                size_t start = end > kChunk ? end - kChunk : 0;
                convert(start, end - start);
                end = start;
            }
        } else {
            for (size_t start = 0; start < count; start += kChunk)
                convert(start, std::min(kChunk, count - start));
        }
    }
}

// Returns whole frames delivered, fewer than asked at the end of the data. out must hold frames *
// channels floats.
template <class T, bool Swap> int BasicDecoder<T, Swap>::Read(float* out, int frames) {
    if (frames <= 0) return 0;
    constexpr int64_t B = sizeof(T);
    const int64_t ch = channels_;
    int delivered = 0;
    if constexpr (B <= 4) {
        // Samples no wider than a float fit into the caller's buffer, so they are read there
        // directly and expanded in place.
        int64_t got = reader_->Read(out, int64_t(frames) * ch * B);
        int64_t samples = got / B;
        // An incomplete last frame is not counted: 10 bytes of 16-bit stereo are 5 samples, so 2
        // frames.
        delivered = int(samples / ch);
        Convert(out, size_t(delivered * ch));
    } else {
        auto* work = in_.Get();
        // Wider samples would overrun the caller's buffer, so they pass through in_ in whole
        // frames.
        int64_t framesPerPass = std::max<int64_t>(1, bufferSize_ / (B * ch));
        while (delivered < frames) {
            int64_t want = std::min<int64_t>(frames - delivered, framesPerPass);
            int64_t got = reader_->Read(work, want * ch * B);
            int64_t n = got / (B * ch);
            if (n <= 0) break;
            // Convert in the work buffer, then copy the floats out.
            Convert(work, size_t(n * ch));
            std::memcpy(out + int64_t(delivered) * ch, work, size_t(n * ch * 4));
            delivered += int(n);
            // A short read is taken as the end, without asking the reader again.
            if (n < want) break;
        }
    }
    delivered_ += delivered;
    return delivered;
}

template <class T, bool Swap> void BasicDecoder<T, Swap>::Seek(int64_t frame) {
    // The position is in frames and becomes bytes from the start of the sample data as the reader
    // sees it. The counter changes only after the reader has accepted the seek.
    if (frame < 0 || !reader_->Seek(frame * channels_ * int64_t(sizeof(T))))
        throw Berr::Exception(Berr::SeekError);
    delivered_ = frame;
}

template <class T, bool Swap> void BasicEncoder<T, Swap>::Convert(void* buffer, size_t count) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    // Overwrites the floats with samples; the swap follows because FromFloat produces native
    // order.
    SampleTraits<T>::FromFloat(static_cast<const float*>(buffer), bytes, count);
    if constexpr (Swap) SwapByteOrder(bytes, bytes, int(sizeof(T)), count);
}

template <class T, bool Swap> int BasicEncoder<T, Swap>::Encode(const float* in, int frames) {
    // Each sample needs space for its wider form, the float going in or the sample coming out.
    constexpr size_t room = sizeof(T) > 4 ? sizeof(T) : 4;
    const size_t ch = size_t(channels_);
    // Rounded down to whole frames: 4096 bytes of doubles in 6 channels are 512 samples, cut to
    // 510. Zero means the buffer cannot hold even one frame.
    size_t perPass = size_t(bufferSize_) / room / ch * ch;
    if (perPass == 0) throw Berr::Exception(Berr::CodecFailure);
    size_t remaining = size_t(std::max(frames, 0)) * ch;
    auto* work = in_.Get();
    while (remaining > 0) {
        size_t n = std::min(remaining, perPass);
        // The conversion destroys its input, so it works on a copy and the caller's floats stay
        // intact.
        std::memcpy(work, in, n * 4);
        Convert(work, n);
        writer_->Write(work, int64_t(n * sizeof(T)));
        in += n;
        remaining -= n;
    }
    return frames;
}

// The template bodies live in this source file, so other code can link only the combinations
// instantiated here.
#define CLIPMERE_INSTANTIATE(T, S)                                                                 \
    template class BasicDecoder<T, S>;                                                             \
    template class BasicEncoder<T, S>;
CLIPMERE_CODEC_TYPES(CLIPMERE_INSTANTIATE)
#undef CLIPMERE_INSTANTIATE

// ---- G.711 law codes -----------------------------------------------------------------------

uint8_t MuLawEncode(float x) noexcept {
    float f = x * 8192.0f;
    // NaN becomes silence, and huge values are held at a million, since converting a float outside
    // the range of int is undefined. Everything from 8160 up gets the same code anyway.
    int v = !(f == f) ? 0 : f >= 1e6f ? 1000000 : f <= -1e6f ? -1000000 : int(f);
    int m = v < 0 ? -v : v;
    int code;
    // Eight segments, each with steps twice as wide as the one before. For x = 0.01, m is 81: (81
    // - 32) / 4 is 12, so the code is 0x63, and 0xE3 with the sign bit.
    if (m < 32)
        code = 0x70 | (15 - m / 2);
    else if (m < 96)
        code = 0x60 | (15 - (m - 32) / 4);
    else if (m < 224)
        code = 0x50 | (15 - (m - 96) / 8);
    else if (m < 480)
        code = 0x40 | (15 - (m - 224) / 16);
    else if (m < 992)
        code = 0x30 | (15 - (m - 480) / 32);
    else if (m < 2016)
        code = 0x20 | (15 - (m - 992) / 64);
    else if (m < 4064)
        code = 0x10 | (15 - (m - 2016) / 128);
    else if (m < 8160)
        code = 15 - (m - 4064) / 256;
    else
        code = 0;
    if (v >= 0) code |= 0x80;
    return uint8_t(code);
}

// The G.711 reconstruction level: the middle of the code's interval of the biased magnitude.
float MuLawDecode(uint8_t b) noexcept {
    // The stored byte is inverted. 0xE3 gives 0x1C, so e is 1, q is 12 and the magnitude (57 << 1)
    // - 33 = 81, about 0.0099.
    int c = uint8_t(~b);
    int e = (c >> 4) & 7;
    int q = c & 15;
    float mag = float(((2 * q + 33) << e) - 33) / 8192.0f;
    return (c & 0x80) ? -mag : mag;
}

// Encodes as G.711 does: a 12-bit magnitude in segment s >= 1 keeps bits s .. s+3 as its
// mantissa, so each segment doubles the range of the one before it.
uint8_t ALawEncode(float x) noexcept {
    float f = x * 4096.0f;
    int v = !(f == f) ? 0 : f >= 1e6f ? 1000000 : f <= -1e6f ? -1000000 : int(f);
    // The complement maps -1 to 0 and -2 to 1, so negative values use the same intervals as
    // positive ones, mirrored without a gap.
    int a = v >= 0 ? v : ~v;
    int code;
    if (a < 32) {
        code = a >> 1;
    } else if (a >= 4096) {
        code = 0x7F;
    } else {
        // Finds the segment from the highest set bit. For a = 100 the loop stops at s = 2, and
        // (100 >> 2) & 15 is 9, so the code is 0x29.
        int s = 1;
        while ((a >> (s + 5)) != 0)
            ++s; // a < 64 << (s - 1)
        code = (s << 4) | ((a >> s) & 15);
    }
    if (v >= 0) code |= 0x80;
    // Every other bit is inverted, sign bit excluded; ALawDecode undoes it with a 5 on each group
    // of four.
    return uint8_t(code ^ 0x55);
}

float ALawDecode(uint8_t b) noexcept {
    int e = ((b >> 4) & 7) ^ 5;
    int q = (b & 15) ^ 5;
    // Segments 0 and 1 share a step of 2, so 0 has no added leading bit. Code 0x29 decodes to (18
    // + 33) << 1 = 102, the middle of 100 to 104.
    int mag = e == 0 ? 2 * q + 1 : (2 * q + 33) << (e - 1);
    float v = float(mag) / 4096.0f;
    return (b & 0x80) ? v : -v;
}

namespace {

// Reverses the bit order by swapping halves, then pairs, then neighbours: 0x01 goes to 0x10, 0x40
// and 0x80.
uint8_t Reverse(uint8_t b) {
    b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Every possible byte is decoded once, so expanding a buffer is one lookup per sample. The isdn
// table takes bytes with their bits in reverse order.
struct LawTables {
    float mu[256], a[256], isdn[256];
    LawTables() {
        for (int i = 0; i < 256; ++i) {
            mu[i] = MuLawDecode(uint8_t(i));
            a[i] = ALawDecode(uint8_t(i));
            isdn[i] = ALawDecode(Reverse(uint8_t(i)));
        }
    }
};
const LawTables& Tables() {
    // Built on first use, and thread-safe as a local static.
    static const LawTables tables;
    return tables;
}

void Expand(const float* table, void* buffer, size_t count) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    auto* out = static_cast<float*>(buffer);
    // Backwards, because float i covers bytes 4i to 4i + 3 and would overwrite codes not yet read.
    // The buffer must have room for count floats.
    for (size_t i = count; i-- > 0;)
        out[i] = table[bytes[i]];
}

// The reverse of Expand: count floats shrink to count bytes at the front of the buffer, and the
// rest keeps its old contents.
template <class F> void Compress(void* buffer, size_t count, F encode) {
    auto* in = static_cast<const float*>(buffer);
    auto* out = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < count; ++i) {
        float x;
        std::memcpy(&x, in + i, 4); // the byte written at i never reaches float i + 1
        out[i] = encode(x);
    }
}

} // namespace

void MuLawExpand(void* buffer, size_t count) {
    Expand(Tables().mu, buffer, count);
}
void ALawExpand(void* buffer, size_t count) {
    Expand(Tables().a, buffer, count);
}
void IsdnALawExpand(void* buffer, size_t count) {
    Expand(Tables().isdn, buffer, count);
}
void MuLawCompress(void* buffer, size_t count) {
    Compress(buffer, count, MuLawEncode);
}
void ALawCompress(void* buffer, size_t count) {
    Compress(buffer, count, ALawEncode);
}
void IsdnALawCompress(void* buffer, size_t count) {
    // Reversed after encoding, matching the table, which reverses before decoding.
    Compress(buffer, count, [](float x) { return Reverse(ALawEncode(x)); });
}

// ---- Byte order ----------------------------------------------------------------------------

void SwapByteOrder(const void* source, void* destination, int width, size_t count) {
    auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(destination);
    // Widths 2 and 4 use a single swap instruction per sample. Each value is loaded whole before
    // it is stored, so source and destination may be the same buffer.
    if (width == 2) {
        for (size_t i = 0; i < count; ++i) {
            uint16_t v = Load<uint16_t>(s + 2 * i);
            Store<uint16_t>(d + 2 * i, __builtin_bswap16(v));
        }
    } else if (width == 4) {
        for (size_t i = 0; i < count; ++i) {
            uint32_t v = Load<uint32_t>(s + 4 * i);
            Store<uint32_t>(d + 4 * i, __builtin_bswap32(v));
        }
    } else if (width > 1) {
        // Other widths, such as 3 and 8, are copied first and then reversed in place.
        if (s != d) std::memmove(d, s, size_t(width) * count);
        for (size_t i = 0; i < count; ++i)
            std::reverse(d + size_t(width) * i, d + size_t(width) * (i + 1));
    } else if (s != d) {
        std::memmove(d, s, count);
    }
}

void Offset8(const void* source, void* destination, size_t count) {
    auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(destination);
    // Switches between signed and unsigned 8-bit samples in either direction: modulo 256,
    // subtracting 128 twice restores the byte.
    for (size_t i = 0; i < count; ++i)
        d[i] = uint8_t(s[i] - 128);
}

void Offset16(const void* source, void* destination, size_t count) {
    auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(destination);
    // The same for 16-bit words in native order, so foreign data must be swapped first: 0x0000
    // becomes 0x8000 and back.
    for (size_t i = 0; i < count; ++i)
        Store<uint16_t>(d + 2 * i, uint16_t(Load<uint16_t>(s + 2 * i) - 0x8000));
}
