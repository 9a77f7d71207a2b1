#pragma once
// The FLAC plug-in: its format, the 30 formats it can save and the file object that reads and
// writes one file over libFLAC's stream decoder and encoder, with comments, pictures, the
// "Cues" application block and padding.
#include "audiofile/plugin/bap.h"
#include "audiofile/plugin/losses.h"
#include "plugins/flac/flac_codec.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Flac {

// The entry name; formats return this very text as their family name, and formats are known
// to be ours by its address.
extern const wchar_t FlacName[];
inline constexpr int FlacFlags =
    Bap::CanRead | Bap::CanWrite | Bap::HasText | Bap::HasCues | Bap::Compressed;

// 0x2 variable bit rate, 0x4 any sample rate, 0x8 | 0x10 as every plug-in format.
inline constexpr int FormatBaseFlags = 0x1E;
inline constexpr int PreferredFlag = 0x1;
inline constexpr int UnknownLengthFlag = 0x20; // the file does not state its length
inline constexpr int AnyRateFlag = 0x4;

// Compression level of a format; 0 means "not chosen" and encodes like High.
enum FlacLevel : int {
    LevelUnspecified = 0,
    LevelLow = 1,
    LevelMedium = 2,
    LevelHigh = 3,
    LevelMaximum = 4
};

// Read on past damaged frames instead of stopping with code 8; for this process only.
extern std::atomic<bool> IgnoreFlacCorruption;

// Frames the decoder and encoder move per block; at most 8 channels.
inline constexpr int BlockFrames = 65535;
inline constexpr int MaxChannels = 8;

class AFormat final : public Bap::Format, public Bap::SampleSize {
public:
    AFormat() { flags_ = FormatBaseFlags; }

    int SetChannels(int channels) override;     // 1, 2, 4, 6 or 8
    int SetRate(int samplesPerSecond) override; // 0 (any) .. 192000
    int Channels() const override { return channels; }
    int Rate() const override { return rate; }
    int BitsPerSecond() const override;
    bool Equals(const Bap::Format* other) const override;
    Bap::Format* Clone() const override;
    const wchar_t* Name() const override { return FlacName; }
    // "High compression, 16 bit, 44100Hz, stereo"; kept in the format's own buffer.
    const wchar_t* Description() const override;
    const wchar_t* Extension() const override { return L"flac"; }
    // Lossless: every sample keeps its integer bits.
    int StoredBits(bool* isFloat) const override {
        if (isFloat) *isFloat = false;
        return bits;
    }

    void SetFlags(int flags) noexcept { flags_ = flags; }

    int channels = 2;
    int bits = 16;
    int rate = 0; // 0: any
    int level = LevelUnspecified;

private:
    mutable std::wstring description_;
};

class AList final : public Bap::FormatList {
public:
    AList();
    Bap::Format* Item(int index) const override;

private:
    mutable std::array<AFormat, 30> formats_;
};

// Converts one float sample to a signed integer of `bits` bits: rounded half away from zero,
// then held inside the integer range (so 0.99999 cannot pass full scale); NaN becomes 0.
int32_t FloatToSample(float x, int bits) noexcept;

// Deletes a libFLAC metadata block.
struct BlockDeleter {
    const Api* api;
    void operator()(FLAC__StreamMetadata* block) const noexcept {
        if (block) api->FLAC__metadata_object_delete(block);
    }
};
using Block = std::unique_ptr<FLAC__StreamMetadata, BlockDeleter>;

class AFile final : public Bap::AudioFile, public Bap::LossList {
public:
    explicit AFile(const Api& api) : api_(api) {}
    ~AFile() override;

    const wchar_t* Name() const override { return FlacName; }
    int Flags() const override { return FlacFlags; }

    int Open(const wchar_t* path, intptr_t arg) override;
    int Read(float* buffer, int frames) override;
    int Seek(int64_t frame) override;
    int CloseRead() override;
    int Create(const wchar_t* path, const Bap::Format* format) override;
    int Write(const float* buffer, int frames) override;
    int CloseWrite() override;
    int64_t Length() const override { return length_; }
    Bap::FormatList* NewFormatList() override;
    Bap::Format* NewFormat() override;
    // Keeps the cue list of the metadata (when it has one) besides storing both.
    int Init(Bap::Metadata* metadata, Bap::Host* host) override;

private:
    // Says an end before the stated length.
    void NoteEnd();
    // Looks for frame headers in `n` bytes the decoder reads next (after those read before).
    void WatchHeaders(const uint8_t* bytes, size_t n);
    const Api& api_;
    Bap::MetadataCueList* cues_ = nullptr;

    // Reading.
    AFormat readFormat_;
    std::FILE* in_ = nullptr;
    FLAC__StreamDecoder* decoder_ = nullptr;
    int64_t length_ = 0;
    int pending_ = 0;        // 0, or 8 damaged frame, 7 out of memory, 10 format change
    int64_t decodedEnd_ = 0; // the frame after the last decoded block
    bool endReported_ = false;
    Heap<float> samples_;    // BlockFrames x MaxChannels, kept for the object's life
    int bufferPosition_ = 0; // next frame to deliver from the last decoded block
    int buffered_ = 0;       // frames of that block not yet delivered
    // Frames are placed by the sample numbers their headers hold: the number the next frame
    // must start at (-1: not known, after a seek that failed).
    int64_t expected_ = 0;
    int64_t fixedBlock_ = 0; // the stream's block size when all blocks are alike (else 0)
    // The headers of the bytes the decoder reads, watched on the way: where a frame came ahead
    // of its place (a frame before it missing, or two frames swapped; the decoder would hand
    // out silence there without a word), -1 where none did; the number the next header should
    // hold (-1: not known), and the last bytes read, where a header may begin.
    int64_t disorderAt_ = -1;
    int64_t watchExpected_ = -1;
    uint8_t carry_[16] = {};
    size_t carried_ = 0;
    // The first sample of the last frame the file holds (-1: not found): a failure from there
    // on is the end of the data (the file cut inside that frame), not damage.
    int64_t lastFrame_ = -1;
    int cuesBefore_ = 0; // cues the list held before this file added its own

    // Writing.
    AFormat writeFormat_;
    std::FILE* out_ = nullptr;
    std::string outPath_; // removed again when writing fails
    FLAC__StreamEncoder* encoder_ = nullptr;
    std::vector<Block> blocks_;  // handed to the encoder; kept until it is finished
    Heap<FLAC__int32> integers_; // BlockFrames x MaxChannels
    int writeError_ = 0;

    int OpenDecoder(const wchar_t* path);
    // The frames of a stream whose header does not say, found by walking its frames; -1 when
    // the walk fails.
    int64_t CountFrames(const wchar_t* path);
    int SetUpEncoder();
    int PrepareBlocks(); // comments, cues, pictures, padding
    int AddCommentBlock();
    int AddCueBlock();
    int AddPictureBlocks();
    void AddPaddingBlock();
    void FailWriting();

    // Decoder callbacks.
    static FLAC__StreamDecoderReadStatus OnRead(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                                size_t* bytes, void* self);
    static FLAC__StreamDecoderSeekStatus OnSeek(const FLAC__StreamDecoder*, FLAC__uint64 offset,
                                                void* self);
    static FLAC__StreamDecoderTellStatus OnTell(const FLAC__StreamDecoder*, FLAC__uint64* offset,
                                                void* self);
    static FLAC__StreamDecoderLengthStatus OnLength(const FLAC__StreamDecoder*,
                                                    FLAC__uint64* length, void* self);
    static FLAC__bool OnEof(const FLAC__StreamDecoder*, void* self);
    static FLAC__StreamDecoderWriteStatus OnWrite(const FLAC__StreamDecoder*,
                                                  const FLAC__Frame* frame,
                                                  const FLAC__int32* const channels[], void* self);
    static void OnMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block,
                           void* self);
    static void OnError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* self);
    // Encoder callbacks.
    static FLAC__StreamEncoderWriteStatus OnEncoded(const FLAC__StreamEncoder*,
                                                    const FLAC__byte buffer[], size_t bytes,
                                                    uint32_t samples, uint32_t frame, void* self);
    static FLAC__StreamEncoderSeekStatus OnEncoderSeek(const FLAC__StreamEncoder*,
                                                       FLAC__uint64 offset, void* self);
    static FLAC__StreamEncoderTellStatus OnEncoderTell(const FLAC__StreamEncoder*,
                                                       FLAC__uint64* offset, void* self);

    // Metadata while reading.
    void ReadComments(const FLAC__StreamMetadata_VorbisComment& comments);
    void ReadCues(const FLAC__byte* data, uint64_t size);
    void ReadPicture(const FLAC__StreamMetadata_Picture& picture);
};

// Parses the data of a "Cues" application block (after its id) and hands each complete cue to
// `add` (name or empty, text or null, sample position). Every size is checked against the data.
void ParseCues(const unsigned char* data, uint64_t size,
               const std::function<void(const char* name, const char* text, int64_t sample)>& add);

} // namespace Flac
