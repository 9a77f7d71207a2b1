#pragma once
// Sample data without a container. RawFormat describes it (one of nine encodings, rate,
// channels, bits, signedness, byte order, header bytes before the samples) and chooses its
// decoder and encoder; it is the format class of every module that stores plain samples. The
// Raw module reads and writes headerless files whose format the user states.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audiofile/audiobase.h"
#include "audiofile/formatentry.h"

// 32-bit little-endian float samples moved unchanged.
class PassthroughDecoder : public BasicDecoder<float> {
public:
    using BasicDecoder<float>::BasicDecoder;
};
class PassthroughEncoder : public BasicEncoder<float> {
public:
    PassthroughEncoder(CodecWriter* writer, int channels) : BasicEncoder(writer, channels, 0) {}
    // Writes straight from the caller's buffer.
    int Encode(const float* in, int frames) override;
};

class RawFormat : public Bap::Format, public Bap::SampleSize {
public:
    enum Encoding : int {
        Pcm = 0,
        MuLaw = 1,
        ALaw = 2,
        IsdnALaw = 3,
        AsciiFloat = 4,
        AsciiInt16 = 5,
        IeeeFloat = 6,
        AsciiPreciseFloat = 7,
        AsciiInt24 = 8,
    };
    static constexpr wchar_t FamilyName[] = L"Raw";

    // PCM, rate 0, 1 channel, 0 bits, signed, little-endian, byte order shown, raw-derived
    // and free rate.
    RawFormat();
    RawFormat(const RawFormat& other);
    RawFormat& operator=(const RawFormat& other);

    int SetChannels(int channels) override; // 0 to 2
    int SetRate(int rate) override;         // 1 to 500000
    int Channels() const override { return channels; }
    int Rate() const override { return rate; }
    int BitsPerSecond() const override;
    bool Equals(const Bap::Format* other) const override;
    Bap::Format* Clone() const override;
    const wchar_t* Name() const override { return FamilyName; }
    const wchar_t* Description() const override;
    const wchar_t* Extension() const override { return L"snd"; }
    virtual const wchar_t* EncodingName() const;
    // Coded (FlagCompressed): 0. PCM: the bits; IEEE float: 32 or 64; the integer text encodings 16
    // or 24 and the precise float text 32 float; 0 for the companded encodings and the short float
    // text.
    int StoredBits(bool* isFloat) const override;

    // Stored bytes of one sample (nominal sizes for the text encodings); 0 for unknown
    // encodings and PCM without bits.
    int BytesPerSample() const;
    void SetFlags(int flags) noexcept { flags_ = flags; }

    // The coder for this encoding over a byte source or sink, or null when there is none (the
    // reader or writer is freed then). The text encodings take the numerical text coders.
    std::unique_ptr<AudioDecoder> NewDecoder(CodecReader* reader) const;
    std::unique_ptr<AudioEncoder> NewEncoder(CodecWriter* writer) const;

    int encoding = Pcm;
    int rate = 0;
    int channels = 1;
    int bits = 0;
    bool isSigned = true;
    bool bigEndian = false;
    bool showByteOrder = true;
    std::vector<uint8_t> header; // header bytes (a copy read from or written to the file)
    int headerBytes = 0;

private:
    mutable std::wstring description_;
};

// A family of RawFormat encodings under its own name (`Self::FamilyName`) and file extension
// (`Self::FamilyExtension`).
template <class Self> class RawFamily : public RawFormat {
public:
    const wchar_t* Name() const override { return Self::FamilyName; }
    const wchar_t* Extension() const override { return Self::FamilyExtension; }
    Bap::Format* Clone() const override {
        return new (std::nothrow) Self(static_cast<const Self&>(*this));
    }
};

// The 50 formats the Raw module can save.
class RawFormatList : public Bap::OwnedFormatList {
public:
    RawFormatList();
};

class Raw : public BXAudio {
public:
    static constexpr const wchar_t* EntryName = L"Raw";
    static constexpr int EntryFlags =
        Bap::HasOptions | Bap::CanRead | Bap::CanWrite | Bap::Headerless;
    static const FormatEntry& Entry();

    Raw();
    const wchar_t* Name() const override { return EntryName; }
    // The custom raw attributes page over the current format, made once (null without the
    // widget library).
    Bbase::Page* CreatePage() override;
    int Flags() const override { return EntryFlags; }
    // `arg` is the RawFormat describing the data.
    int Open(const wchar_t* path, intptr_t arg) override;
    int Create(const wchar_t* path, const Bap::Format* format) override;
    Bap::FormatList* NewFormatList() override;
    Bap::Format* NewFormat() override;
    // Blob: version 1, then encoding, rate, channels, bits (u32), signed, big endian (byte),
    // flags, header byte count (u32); little-endian.
    bool SaveSettings(Bbase::SettingsStream* stream) override;
    bool LoadSettings(Bbase::SettingsStream* stream) override;

    RawFormat& Current() noexcept { return current_; }

protected:
    // Opens the file with `format` (already checked), reading its header bytes.
    void OpenWith(const wchar_t* path, const RawFormat& format);

    RawFormat current_;
    RawFormat writing_;
};

// Splits a value into three 7-bit bytes (bits 0-6, 7-13, 14-20).
void SplitSevenBit(int value, uint8_t out[3]);
