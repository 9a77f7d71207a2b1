#pragma once
// The Ogg Vorbis plug-in: its format, the list of formats it can save and the file object that
// reads (vorbisfile) and writes (vorbisenc over libogg) one file.
#include "audiofile/plugin/bap.h"
#include "audiofile/plugin/losses.h"
#include "plugins/vorbis/vorbis_codec.h"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace Vorbis {

// The entry name; formats return this very text as their family name, and formats are known
// to be ours by its address.
extern const wchar_t OggName[];
inline constexpr int OggFlags = Bap::CanRead | Bap::CanWrite | Bap::HasText | Bap::Compressed;

// Format flags: 0x8 | 0x10 on every format; 0x1 marks the list's default entries.
inline constexpr int FormatBaseFlags = 0x18;
inline constexpr int PreferredFlag = 0x1;
inline constexpr float NoQuality = -2.0f; // the bit rate was given directly

class VorbisFormat final : public Bap::Format {
public:
    VorbisFormat() { flags_ = FormatBaseFlags; }

    int SetChannels(int channels) override;     // 1 or 2
    int SetRate(int samplesPerSecond) override; // one of the seven offered rates
    int SetBitsPerSecond(int bits) override;    // 101 .. 512000; drops the quality
    int Channels() const override { return channels; }
    int Rate() const override { return rate; }
    int BitsPerSecond() const override { return bitrate; }
    // Same family (by the address of the name), bit rate, channels and rate.
    bool Equals(const Bap::Format* other) const override;
    Bap::Format* Clone() const override;
    const wchar_t* Name() const override { return OggName; }
    // "Vorbis, 44100Hz, 128kbps (0.4q), stereo"; kept in the format's own buffer.
    const wchar_t* Description() const override;
    const wchar_t* Extension() const override { return L"ogg"; }

    void SetFlags(int flags) noexcept { flags_ = flags; }

    int channels = 2;
    int rate = 0; // 0: not set
    int bitrate = 128000;
    float quality = 0.4f;

private:
    mutable std::wstring description_;
};

// The formats the encoder accepts: 7 rates x 2 channel counts x 12 quality steps at most.
class VorbisList final : public Bap::FormatList {
public:
    explicit VorbisList(const Api& api);
    Bap::Format* Item(int index) const override;

private:
    static constexpr int Capacity = 7 * 2 * 12;
    mutable std::array<VorbisFormat, Capacity> formats_;
};

// The sample rates a Vorbis format accepts, in list order.
inline constexpr std::array<int, 7> OfferedRates = {48000, 44100, 32000, 22050, 16000, 11025, 8000};

class VorbisFile final : public Bap::AudioFile, public Bap::LossList {
public:
    explicit VorbisFile(const Api& api) : api_(api) {}
    ~VorbisFile() override;

    const wchar_t* Name() const override { return OggName; }
    int Flags() const override { return OggFlags; }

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

private:
    const Api& api_;

    // Reading.
    VorbisFormat readFormat_;
    bool reading_ = false;
    OggVorbis_File decoder_{};
    int64_t length_ = 0;
    int64_t position_ = 0;
    // Decoded frames (in the output's channel order) not yet handed out, from queueAt_ on.
    std::vector<float> queue_;
    size_t queueAt_ = 0;
    // Silent frames handed out before the queue: a stretch lost to damage.
    int64_t silence_ = 0;
    // Where a hole in the stream began while the frames after it wait for a granule position
    // to place them; -1 when there is none.
    int64_t holeAt_ = -1;
    // Where the queued frames end in the file's time (with no hole waiting).
    int64_t queueEnd_ = 0;
    bool ended_ = false;       // the decoder has nothing more
    bool endReported_ = false; // an early end was said
    // Frames of the stream's start lost with whole pages before its first page of sound: the
    // decoder's frame 0 is the file's frame lead_ (silence before it).
    int64_t lead_ = 0;
    int64_t leadFrom_ = -1; // where the silence of a lost start being handed out begins, unsaid
    bool cutOff_ = false;   // the stream's closing page is missing: its end is a cut

    // Decodes the next packet's frames into the queue; false at the end.
    bool DecodeMore();
    void ResetQueue();

    // Writing.
    VorbisFormat writeFormat_;
    std::FILE* out_ = nullptr;
    std::string outPath_; // removed again when writing fails
    int writeError_ = 0;  // first failure; later writes repeat it
    int64_t written_ = 0;
    vorbis_info info_{};
    vorbis_comment comment_{};
    vorbis_dsp_state dsp_{};
    vorbis_block block_{};
    ogg_stream_state stream_{};

    int OpenDecoder(const wchar_t* path);
    void ReadComments();
    void FillComments(); // throws Berr::Exception
    // Moves every finished block, packet and page to the file; false when a write failed.
    bool DrainEncoder();
    bool WritePage(const ogg_page& page);
    bool FlushHeaders();
    // Clears every encoder state and closes the file; returns false when closing failed.
    bool EndWriting();
};

// Comment helpers shared by reading and writing (vorbis_comments.cpp).
// Decodes a METADATA_BLOCK_PICTURE value and adds the picture to the metadata; ignores values
// that do not hold a complete picture block.
void AddPictureComment(Bap::Metadata& metadata, const char* base64, size_t length);
// Builds the METADATA_BLOCK_PICTURE value of a picture (Base64 of a FLAC picture block).
std::string PictureCommentValue(const Bap::MetadataPicture& picture);

} // namespace Vorbis
