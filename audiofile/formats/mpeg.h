#pragma once
// MPEG audio layer III files (".mp3"), the built-in module "MPEG Audio". Reading scans the frame
// headers (after an ID3v2 tag, or inside a RIFF wrapper), takes the exact length from the
// Xing/Info or VBRI header or from counting the frames, and decodes through the MPEG layer III
// codec driver with frame-accurate seeking. Writing encodes through the encoder library
// liblame_enc.so when it loads, else through the codec driver's MPEG formats. ID3 tags are read
// and written for hosts that pass a metadata container.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audiofile/audiobase.h"
#include "audiofile/formatentry.h"
#include "audiofile/pages.h"

class AcmDriver;
namespace Acm {
struct WaveFormatEx;
}

class MpegFormat : public Bap::Format {
public:
    static constexpr wchar_t FamilyName[] = L"MPEG Audio";
    enum : int {
        FlagPreferred = FlagDefault,
        FlagsNew = FlagRawDerived | FlagsCoded,
        FlagsFromFile = FlagsCoded,
    };

    MpegFormat() { data.flags = FlagsNew; }
    MpegFormat(const MpegFormat& other) : Bap::Format() { *this = other; }
    MpegFormat& operator=(const MpegFormat& other) {
        data = other.data;
        acmIndex = other.acmIndex;
        fromFile = other.fromFile;
        description_.clear();
        return *this;
    }

    int SetChannels(int channels) override;
    int SetRate(int rate) override;
    int Flags() const override { return data.flags; }
    int Channels() const override { return data.channelMode == 3 ? 1 : 2; }
    int Rate() const override { return data.rate; }
    int BitsPerSecond() const override;
    bool Equals(const Bap::Format* other) const override;
    Bap::Format* Clone() const override { return new (std::nothrow) MpegFormat(*this); }
    const wchar_t* Name() const override { return FamilyName; }
    const wchar_t* Description() const override;
    const wchar_t* Extension() const override { return L"mp3"; }

    bool Vbr() const noexcept { return (data.flags & FlagVbr) != 0; }

    Mp3Settings data; // rate, bit rate range, VBR quality, flags, channel mode, stream flags
    int acmIndex = 0; // 0: written by the encoder library; else 1-based codec driver format
    bool fromFile = false;

private:
    mutable std::wstring description_;
};

class MpegFormatList : public Bap::FormatList {
public:
    explicit MpegFormatList(std::vector<std::unique_ptr<MpegFormat>> items);
    Bap::Format* Item(int index) const override;

private:
    std::vector<std::unique_ptr<MpegFormat>> items_;
};

// One frame header, from its four bytes in file order. frameBytes 0: not usable.
struct MpegHeader {
    int bitrate = 0;     // bit/s
    int rate = 0;        // Hz
    int channelMode = 0; // 0..3
    int frameBytes = 0;
    bool padding = false;
    bool mpeg1 = false;
    int SamplesPerFrame() const noexcept { return mpeg1 ? 1152 : 576; }
};
MpegHeader ParseMpegHeader(const uint8_t header[4]);
// Bit rate in bit/s of entry `index` (1: the highest) of the table the rate implies.
int MpegBitrateForIndex(int rate, int index);
// The highest bit rate in bit/s written at `rate`: 320 kbps at 32-48 kHz (MPEG-1), 160 at
// 16-24 kHz (MPEG-2) and 64 at 8-12 kHz (MPEG-2.5, whose encoder has no higher ones: the
// header's higher entries are not written).
int MpegHighestBitrate(int rate);
// Counts consecutive frames (see the reader): the frames of the last run, 0 when none or fewer
// than `wanted` (below 0: every frame in the buffer). Fills `format` and `dataStart`.
int ScanMpegFrames(const wchar_t* path, MpegFormat& format, int64_t* dataStart, int bufferBytes,
                   int wanted);

// Where the frames of a stream lie and how many samples it holds.
struct MpegFrameIndex {
    int samplesPerFrame = 1152;
    int64_t infoFrames = 0;       // a leading Xing/Info/VBRI frame (no audio), 0 or 1
    int64_t audioFrames = 0;      // frames that decode to samples
    std::vector<int64_t> offsets; // file offset of every frame (the info frame first), when built
    // Where the walk had to search for the next frame (damaged or foreign bytes between two
    // frames): the index in `offsets` of the frame found after them, and the bytes skipped.
    std::vector<std::pair<int64_t, int64_t>> skips;
    // The frame count of the info frame where the walk found fewer frames and the data is
    // whole at its end (bytes missing inside it): the frames missing lie in the skips. -1: none.
    int64_t stated = -1;
};
// The frame count of a Xing/Info or VBRI header in `frame`: -1 when the frame holds none, 0
// when it holds no count. `streamBytes` gets the header's byte count, or -1.
int64_t MpegInfoFrameCount(const uint8_t* frame, int bytes, int64_t* streamBytes = nullptr);
// Walks the frames from `start` to `end` (file offsets) and lists them.
bool BuildMpegFrameIndex(const wchar_t* path, int64_t start, int64_t end, MpegFrameIndex& index);

class Mpeg : public BXAudio {
public:
    static constexpr const wchar_t* EntryName = L"MPEG Audio";
    static constexpr int EntryFlags =
        Bap::HasOptions | Bap::CanRead | Bap::CanWrite | Bap::HasText | Bap::Compressed;
    static const FormatEntry& Entry();
    static bool Probe(const wchar_t* path, const uint8_t* head, int count,
                      const wchar_t* extension);

    ~Mpeg() override;
    const wchar_t* Name() const override { return EntryName; }
    int Flags() const override { return EntryFlags; }
    Bbase::Page* CreatePage() override;
    bool SaveSettings(Bbase::SettingsStream* stream) override;
    bool LoadSettings(Bbase::SettingsStream* stream) override;
    int Open(const wchar_t* path, intptr_t arg) override;
    // Reads on, and where the file's end cuts its last frame (a file that states no length),
    // says where the data ends once reading reaches it.
    int Read(float* buffer, int frames) override;
    int Create(const wchar_t* path, const Bap::Format* format) override;
    int CloseWrite() override;
    Bap::FormatList* NewFormatList() override;
    Bap::Format* NewFormat() override { return settings_.Clone(); }

    const MpegFormat& Settings() const noexcept { return settings_; }

private:
    void OpenFile(const wchar_t* path);
    // Whether the data after the last whole frame of `index` begins a frame the file's end
    // cuts off.
    bool EndsInsideFrame(const MpegFrameIndex& index, int64_t size);
    // The frames of `index` (by their place in its list) that repeat the frame before them byte
    // for byte, at most `most`, first first: frames that hold sound before silent ones;
    // `unsure` is set where silent frames were taken from one of several runs of them.
    std::vector<int64_t> RepeatedFrames(const MpegFrameIndex& index, int64_t most, bool& unsure);
    void CreateFile(const wchar_t* path);

    MpegFormat settings_;
    MpegFormat write_;
    bool cutEnd_ = false; // the file's end cuts the last frame, and no length is stated
    int64_t tagLengthPosition_ = 0;
    std::wstring writePath_;
};

// Gives the "MPEG Audio" entry of the built-in module its probe and factory. Call before the
// first file is opened.
bool RegisterMpegAudioFormat();

// The encoder library: true when it is loaded and its versions pass (1.32 and engine 3.98).
// The first library found (the last one tried, beside the program, in the system's library
// folders, in the user's data folder) is the one: when its versions fail it is unloaded and
// the answer is false, and the next search starts from it again.
bool FindLameLibrary();
// Test hook: the next search tries this absolute file first (empty: the usual places only).
void SetLameLibraryPath(const std::wstring& path);

// The codec driver's MPEG layer III formats.
void AddAcmMpegFormats(std::vector<std::unique_ptr<MpegFormat>>& list);
int MpegAcmFormatIndex(const MpegFormat& format);
// Fills `out`, a buffer of 32 bytes, with the driver's format of the 1-based index.
bool MpegAcmFormatDetails(Acm::WaveFormatEx* out, int index);
