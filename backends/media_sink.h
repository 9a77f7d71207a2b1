#pragma once
// The media sink writer: one output file (MP4, ASF or MP3) with at most one video and one
// sound stream, encoded through the FFmpeg libraries bound by the video loader. Pictures come
// in as planar 4:2:0 (one contiguous IYUV block: Y, then U, then V) and sound as interleaved
// 16-bit samples; the sink converts them to what the encoder takes, gathers sound into the
// encoder's frame size and interleaves the packets. Only local files are written.
//
// The writer classes of the media services (the MP4/WMV video writer and the AAC/MP3 audio
// writer) sit on top of it. One sink is used by one thread at a time, except that WritePicture
// and WriteSound may run on two threads at once (each from one thread at a time): the streams
// encode side by side and only the muxing is shared.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backends/ffmpeg_libs.h"
#include "platform/base/berr.h"

namespace MediaSink {

// The frame rate as a ratio: the NTSC rates exactly, whole rates as n/1, others in
// thousandths (the product with 1000 truncated).
AVRational FrameRateRatio(double fps);

// Bytes of one uncompressed picture as the sink takes it: 4:2:0 planes hold width x height
// luma bytes and two chroma planes of a quarter of that each.
inline int64_t Iyuv420Bytes(int width, int height) {
    return int64_t(width) * height + 2 * (int64_t(width / 2) * (height / 2));
}

struct VideoStream {
    AVCodecID codec = AV_CODEC_ID_NONE;
    const char* encoder = nullptr; // encoder by name (e.g. "libx264"), else by codec
    int width = 0;                 // even
    int height = 0;                // even
    AVRational frameRate{30, 1};
    int64_t bitRate = 0;
    const char* profile = nullptr; // encoder option "profile", e.g. "main"
    const char* preset = nullptr;  // encoder option "preset", e.g. "veryfast" (null: its default)
    const char* tune = nullptr;    // encoder option "tune", e.g. "zerolatency" (null: none)
    int threads = 0;               // the encoder's own threads (0: as many as suit the machine)
};

struct AudioStream {
    AVCodecID codec = AV_CODEC_ID_NONE;
    const char* encoder = nullptr;
    int rate = 44100;
    int channels = 2;
    int64_t bitRate = 128000;
};

// One output file. Open -> Add streams -> Begin -> Write... -> Finish. Failures throw
// Berr::Exception: 1 the file cannot be created, 7 out of memory, 12 no encoder or the
// encoder refuses the stream, 4 a write fails, 16 a container this build does not know.
class Writer {
public:
    explicit Writer(const LibavApi& api);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // `container`: the FFmpeg muxer name ("mp4", "ipod", "asf", "mp3").
    void Open(const std::wstring& path, const char* container);
    void AddVideo(const VideoStream& stream);
    void AddAudio(const AudioStream& stream);
    // A container tag (FFmpeg metadata key, UTF-8 text); before Begin.
    void SetTag(const char* key, const std::string& value);
    // Writes the header; the streams are fixed from here on.
    void Begin();

    // One picture in IYUV layout (Iyuv420Bytes of the stream's size) at `ticks` of 100 ns; a
    // time at or before the previous picture's follows it.
    void WritePicture(const uint8_t* iyuv, int64_t ticks);
    // The planes of the sink's own 4:2:0 picture of the stream's size, to be filled and then
    // sent by SendPicture: the encoder takes that picture without a copy of it being made.
    // The planes stay valid until the next call of either.
    struct Planes {
        uint8_t* data[3] = {};
        int stride[3] = {};
    };
    Planes PicturePlanes();
    // Encodes the picture PicturePlanes handed out, at `ticks` as WritePicture.
    void SendPicture(int64_t ticks);
    // Encodes 4:2:0 planes of the stream's size at `ticks` as WritePicture, without copying
    // them: the encoder refers to them and holds `keeper` for as long as it does, so whatever
    // keeps the planes alive must be shared through it (the caller may let go of its own share
    // on return).
    void SendPlanes(const uint8_t* const data[3], const int stride[3],
                    std::shared_ptr<const void> keeper, int64_t ticks);
    // Interleaved 16-bit samples of the sound stream's channel count.
    void WriteSound(const int16_t* samples, int frames);
    // Encodes what is pending, drains the encoders, writes the trailer and closes the file.
    // 0, or 6 when finishing fails. The sink is empty afterwards.
    int Finish();

    [[nodiscard]] bool HasVideo() const noexcept;
    [[nodiscard]] bool HasAudio() const noexcept;
    [[nodiscard]] bool Begun() const noexcept { return begun_; }

private:
    struct State;
    void EncodeSound(State& s, const int16_t* samples, int frames);
    // The codec's stamp of a picture at `ticks`, after the previous picture's.
    int64_t PictureStamp(int64_t ticks) const;

    const LibavApi& api_;
    std::unique_ptr<State> state_;
    bool begun_ = false;
};

// Runs a write on a sink for a file object: a failure other than running out of memory
// becomes Berr::WriteError.
template <class Write> void WriteOrFail(Write&& write) {
    try {
        write();
    } catch (const Berr::Exception& e) {
        throw Berr::Exception(e.Code() == Berr::OutOfMemory ? Berr::OutOfMemory : Berr::WriteError);
    }
}

// Converts `frames` interleaved float frames of `channels` channels to 16-bit samples in
// `scratch`, counts them in `written` and writes them to `sink` (failing as WriteOrFail does).
void WriteFloatSound(Writer& sink, const float* buffer, int frames, int channels,
                     std::vector<int16_t>& scratch, int64_t& written);

} // namespace MediaSink
