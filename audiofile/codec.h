#pragma once
// The codec framework of the built-in formats. A decoder pulls bytes from a byte source
// (CodecReader) and delivers interleaved 32-bit float frames; an encoder takes float frames and
// pushes bytes into a byte sink (CodecWriter). The PCM coders for every stored sample type, the
// G.711 law coders and the byte-order helpers live here.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "audiofile/plugin/bap.h"

class File;

// A byte source: one range of a file, or anything else a format reads samples from.
class CodecReader {
public:
    virtual bool Open() = 0;
    virtual void Close() = 0;
    // False (and no move) when the position lies outside the data.
    virtual bool Seek(int64_t position) = 0;
    // Bytes read; 0 at the end.
    virtual int64_t Read(void* buffer, int64_t bytes) = 0;
    virtual bool Rename(const wchar_t* oldPath, const wchar_t* newPath) = 0;
    virtual ~CodecReader() = default;
};

// A byte sink.
class CodecWriter {
public:
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual void Write(const void* buffer, int64_t bytes) = 0;
    virtual ~CodecWriter() = default;
};

// Writes into a File that belongs to the audio file object; leaves the file alone otherwise.
class CodecFileWriter : public CodecWriter {
public:
    explicit CodecFileWriter(File* file) : file_(file) {}
    void Open() override {}
    void Close() override {}
    // Throws Berr::Exception 4 when the file takes fewer bytes.
    void Write(const void* buffer, int64_t bytes) override;

private:
    File* file_;
};

// Work buffers shared by both directions.
class AudioCodec {
public:
    AudioCodec(int channels, int bufferBytes);
    virtual ~AudioCodec() = default;
    int Channels() const noexcept { return channels_; }

protected:
    Heap<uint8_t> in_;
    Heap<uint8_t> out_;
    int channels_;
    int bufferSize_;
};

class AudioDecoder : public AudioCodec {
public:
    // Takes ownership of the reader.
    AudioDecoder(CodecReader* reader, int channels, int bufferBytes);
    // Opens the reader; throws Berr::Exception 2 when it cannot.
    virtual void Open();
    virtual void Close();
    // Frames delivered (0 at the end); throws Berr::Exception on failure.
    virtual int Read(float* out, int frames) = 0;
    virtual void Seek(int64_t frame) = 0;
    // Throws Berr::Exception 9 when the move fails.
    virtual void Rename(const wchar_t* oldPath, const wchar_t* newPath);

protected:
    std::unique_ptr<CodecReader> reader_;
};

class AudioEncoder : public AudioCodec {
public:
    // Takes ownership of the writer.
    AudioEncoder(CodecWriter* writer, int channels, int bufferBytes);
    virtual void Open();
    virtual void Close();
    // Frames consumed (all of them); throws Berr::Exception on failure.
    virtual int Encode(const float* in, int frames) = 0;

protected:
    std::unique_ptr<CodecWriter> writer_;
};

// ---- Sample types --------------------------------------------------------------------------

// Packed 3-byte little-endian signed sample.
struct pcm24 {
    uint8_t b[3];
};
// Signed and unsigned 12-bit samples, right-justified in 16-bit containers.
struct pcm12 {
    uint16_t v;
};
struct pcmu12 {
    uint16_t v;
};

// Conversions of one sample type. Bytes: stored size. ToFloat: stored value at p (in the
// file's byte order already undone) to float. FromFloat: n floats to n stored values.
template <class T> struct SampleTraits;

// Plain PCM decoder over a byte source: converts in place in the caller's buffer for every
// type up to four bytes; doubles go through the work buffer. `Swap` reverses the bytes of every
// sample first (big-endian files).
template <class T, bool Swap = false> class BasicDecoder : public AudioDecoder {
public:
    BasicDecoder(CodecReader* reader, int channels, int bufferBytes = 0x8000)
        : AudioDecoder(reader, channels, sizeof(T) > 4 ? bufferBytes : 0) {}
    int Read(float* out, int frames) override;
    void Seek(int64_t frame) override;

protected:
    // Turns `count` stored samples at the start of `buffer` into floats in place.
    virtual void Convert(void* buffer, size_t count);
    int64_t delivered_ = 0;
};

template <class T, bool Swap = false> class BasicEncoder : public AudioEncoder {
public:
    BasicEncoder(CodecWriter* writer, int channels, int bufferBytes = 0x8000)
        : AudioEncoder(writer, channels, bufferBytes) {}
    int Encode(const float* in, int frames) override;

protected:
    // Turns `count` floats at the start of `buffer` into stored samples in place.
    virtual void Convert(void* buffer, size_t count);
};

template <class T> using BasicSwapDecoder = BasicDecoder<T, true>;
template <class T> using BasicSwapEncoder = BasicEncoder<T, true>;

// In-place conversion functions of the 8-bit law codes. Expanders turn `count` bytes into
// `count` floats (last sample first); compressors turn `count` floats into `count` bytes.
using ExpandFn = void (*)(void* buffer, size_t count);
using CompressFn = void (*)(void* buffer, size_t count);
void MuLawExpand(void* buffer, size_t count);
void MuLawCompress(void* buffer, size_t count);
void ALawExpand(void* buffer, size_t count);
void ALawCompress(void* buffer, size_t count);
void IsdnALawExpand(void* buffer, size_t count);
void IsdnALawCompress(void* buffer, size_t count);
// Single-sample forms.
uint8_t MuLawEncode(float x) noexcept;
float MuLawDecode(uint8_t code) noexcept;
uint8_t ALawEncode(float x) noexcept;
float ALawDecode(uint8_t code) noexcept;

// An unsigned 8-bit decoder whose conversion is a law expander.
template <class T> class BasicDecoderFn;
template <> class BasicDecoderFn<unsigned char> : public BasicDecoder<unsigned char> {
public:
    BasicDecoderFn(CodecReader* reader, int channels, ExpandFn fn)
        : BasicDecoder(reader, channels), fn_(fn) {}

protected:
    void Convert(void* buffer, size_t count) override { fn_(buffer, count); }
    ExpandFn fn_;
};

template <class T> class BasicEncoderFn;
template <> class BasicEncoderFn<unsigned char> : public BasicEncoder<unsigned char> {
public:
    BasicEncoderFn(CodecWriter* writer, int channels, CompressFn fn)
        : BasicEncoder(writer, channels), fn_(fn) {}

protected:
    void Convert(void* buffer, size_t count) override { fn_(buffer, count); }
    CompressFn fn_;
};

// Reverses the bytes of each of `count` samples of `width` bytes; source and destination may
// be the same buffer.
void SwapByteOrder(const void* source, void* destination, int width, size_t count);
// Signed <-> unsigned offsets: subtract 128 from each byte / 0x8000 from each 16-bit word.
void Offset8(const void* source, void* destination, size_t count);
void Offset16(const void* source, void* destination, size_t count);

// The library's 8-bit dither switch ("Dither" of the library settings).
bool DitherEnabled() noexcept;

// The sample types of the basic coders, each in the native and the swapped byte order: compiled
// once, in codec.cpp.
#define CLIPMERE_CODEC_TYPES(X)                                                                    \
    X(signed char, false)                                                                          \
    X(unsigned char, false)                                                                        \
    X(short, false)                                                                                \
    X(pcm24, false)                                                                                \
    X(int, false)                                                                                  \
    X(float, false)                                                                                \
    X(double, false)                                                                               \
    X(unsigned short, false)                                                                       \
    X(pcm12, false)                                                                                \
    X(pcmu12, false)                                                                               \
    X(signed char, true)                                                                           \
    X(unsigned char, true)                                                                         \
    X(short, true)                                                                                 \
    X(pcm24, true)                                                                                 \
    X(int, true)                                                                                   \
    X(float, true)                                                                                 \
    X(double, true)                                                                                \
    X(unsigned short, true)                                                                        \
    X(pcm12, true)                                                                                 \
    X(pcmu12, true)
#define CLIPMERE_DECLARE_CODECS(T, S)                                                              \
    extern template class BasicDecoder<T, S>;                                                      \
    extern template class BasicEncoder<T, S>;
CLIPMERE_CODEC_TYPES(CLIPMERE_DECLARE_CODECS)
#undef CLIPMERE_DECLARE_CODECS
