#pragma once
// Media: the media services' audio file. It reads the sound of MP4/M4A, MP3, AAC, AC-3, WMA
// and the sound tracks of video files as interleaved 32-bit float frames (decoded through the
// FFmpeg audio reader) and writes AAC in MP4 (and MP3 through LAME, when given such a format)
// through the media sink. It is the "Media Foundation" entry of the built-in module, named by
// the hint "Media Foundation <Brevix*>" that the video reader gives for a video's sound.
//
// Tags: with a metadata object (Init), the MP4 tags (else the container's tags) are read after
// Open; the object's texts are written as the container's tags at Create, and the MP4 item list
// is rewritten from the object after an AAC file is finished.
#include <cstdint>
#include <memory>
#include <string>

#include "audiofile/formatentry.h"
#include "audiofile/formats/raw.h"
#include "audiofile/plugin/bap.h"
#include "audiofile/plugin/losses.h"
#include "backends/media_sink.h"

// One encoding of the media services: a RawFormat with the compressed kind and a bit rate
// override. Encoding 0 integer PCM, 6 float, 1 and 2 the laws, 999 compressed.
class MediaFormat : public RawFormat {
public:
    static constexpr wchar_t FamilyName[] = L"Media Foundation";
    static constexpr int Compressed = 999;
    enum Kind : int { Unknown = 0, Aac = 1, Mpeg1 = 2, Mp3 = 3, Dts = 4, Ac3 = 5 };

    // Integer PCM, 16 bits, 2 channels, raw-derived and coded.
    MediaFormat();

    int SetChannels(int channels) override; // 1 to 8
    // The override when set, else RawFormat's value.
    int BitsPerSecond() const override;
    // RawFormat equality, the other is a MediaFormat, equal kinds for compressed data, and
    // equal rates unless either side takes any rate (FlagFreeRate).
    bool Equals(const Bap::Format* other) const override;
    Bap::Format* Clone() const override;
    const wchar_t* Name() const override { return FamilyName; }
    // "m4a", "mp1", "mp3", "dts", "ac3", else "".
    const wchar_t* Extension() const override;
    // By kind; plain samples of no kind by their raw encoding name ("PCM", "IEEE float" ...),
    // other sound of no kind "Unknown".
    const wchar_t* EncodingName() const override;
    // RawFormat's description, with the sample size the file holds (StoredBits) for plain
    // samples.
    const wchar_t* Description() const override;
    // The size of the samples the file read holds exactly (lossless sound), else 0.
    int StoredBits(bool* isFloat) const override {
        if (isFloat) *isFloat = storedFloat;
        return storedBits;
    }

    int kind = Unknown;
    int bitRateOverride = 0;
    int storedBits = 0;
    bool storedFloat = false;

private:
    mutable std::wstring shownDescription_;
};

// The 16 AAC save formats: 48000 then 44100 Hz; 192, 160, 128, 96 kbit/s; stereo then mono.
// 44100 Hz at 128 kbit/s is preferred (FlagDefault).
class MediaFormatList : public Bap::OwnedFormatList {
public:
    MediaFormatList();
};

class Media : public Bap::AudioFile, public Bap::LossReport {
public:
    static constexpr int EntryFlags =
        Bap::CanRead | Bap::CanWrite | Bap::HasText | Bap::Compressed | Bap::AcceptsUrl;
    // A new, closed object, or null when the FFmpeg libraries cannot be loaded.
    static Bap::AudioFile* New();
    // Refused when "Media Foundation Decoders" is off, the libraries do not load or the
    // extension is listed in "System Avoid"; otherwise the file must open.
    static bool Probe(const wchar_t* path, const uint8_t* head, int count,
                      const wchar_t* extension);
    static FormatEntry Entry();

    ~Media() override;

    const wchar_t* Name() const override { return MediaFormat::FamilyName; }
    int Flags() const override { return EntryFlags; }
    // 0, or NotFound the file does not open, NoReader no sound stream, CodecFailure no decoder,
    // NoAudio no length, BadFormat (Berr codes here and below).
    int Open(const wchar_t* path, intptr_t arg) override;
    // Frames, or -NotOpen, -ReadError, -FormatChanges.
    int Read(float* buffer, int frames) override;
    // The losses of the reader underneath (stretches that did not decode, an early end).
    int TakeLosses(Bap::ReadLoss* out, int max) override;
    int Seek(int64_t frame) override;
    int CloseRead() override;
    // NotOpen writing already, BadFormat not an AAC or MP3 MediaFormat, CreateFailed the file
    // cannot be made, CodecFailure the encoder refuses the format.
    int Create(const wchar_t* path, const Bap::Format* format) override;
    // NotOpen not writing, WriteError.
    int Write(const float* buffer, int frames) override;
    // NotOpen not writing, CloseFailed finishing failed.
    int CloseWrite() override;
    int64_t Length() const override { return length_; }
    Bap::FormatList* NewFormatList() override;
    Bap::Format* NewFormat() override;

    // The kind and bit rate the reader found.
    int FoundKind() const noexcept { return foundKind_; }
    int FoundBitRate() const noexcept { return foundBitRate_; }

private:
    explicit Media(std::unique_ptr<Bap::AudioFile, Bbase::Releaser> reader);
    void ReadTags(const std::wstring& path);
    void WriteTags(MediaSink::Writer& sink);

    std::unique_ptr<Bap::AudioFile, Bbase::Releaser> reader_;
    bool open_ = false;
    MediaFormat current_;
    int foundKind_ = 0;
    int foundBitRate_ = 0;
    int64_t length_ = 0;
    std::wstring path_;
    std::unique_ptr<MediaSink::Writer> sink_;
    int64_t written_ = 0;
    MediaFormat writing_;
    std::vector<int16_t> sound_;
};

// Gives the built-in table's "Media Foundation" entry its probe and factory.
bool RegisterMediaAudioFormat();
