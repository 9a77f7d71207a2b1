#pragma once
// libavVideo::File: the video file interface over the FFmpeg libraries. As a reader it decodes
// the first video stream of any file FFmpeg reads into 32-bit pictures (bytes B, G, R, A),
// frame-accurately: a seek moves the demultiplexer to a key frame at or before the wanted time
// and decoding runs forward to it; at the end of the stream the decoder is drained and the
// newest picture is kept. The sound of a file it reads goes through the audio reader named by
// AudioHint. As a writer it makes WebM files: VP8 video and, when the format has channels,
// Vorbis sound.
//
// One object serves one role (reader or writer) and is used by one thread at a time.
#include <cstdint>
#include <memory>
#include <vector>

#include "audiofile/video.h"
#include "backends/ffmpeg_libs.h"
#include "backends/videoformat.h"
#include "platform/cmaccel/shrink.h"
#include "platform/cmaccel/yuv.h"

namespace libavVideo {

// The encoding parameters of the WebM writer (also the reader's picture size and frame rate).
class Format : public StoredVideoFormat {
public:
    // An array, so that the text has one address in the whole program (the family's identity).
    static constexpr wchar_t FamilyName[] = L"libavVideo";

    // The set bits give the channel count; 18 for more than 8.
    int SetChannelMask(int mask) override;
    // 44100 or 48000, else 18.
    int SetAudioRate(int rate) override;
    int SetAudioBitRate(int bits) override;
    int Flags() const override { return 0; }
    Bvid::Format* Clone() const override;
    const wchar_t* Name() const override { return FamilyName; }
    const wchar_t* Extension() const override { return L"WebM"; }
};

// Largest picture a file may state: each side and the pixel count are capped before anything
// is allocated for it.
inline constexpr int kMaxPictureSide = 16384;
inline constexpr int64_t kMaxPicturePixels = int64_t(8192) * 8192;

class File : public Bvid::VideoFile {
public:
    // A new object, or null when the FFmpeg libraries cannot be loaded.
    static File* Create();
    ~File() override;

    const wchar_t* Name() const override { return Format::FamilyName; }

    // Reading. Open: 0, or 19 already open, 2 the file does not open, 15 no stream information
    // or no video, 12 no decoder or the decoder or scaler fails, 11 no picture size or unknown
    // duration, 16 a picture larger than the cap, 7 out of memory.
    int Open(const wchar_t* path, int flags) override;
    // Fills the frame (Format's width x height) with the picture shown at the wanted time: the
    // last one that starts at or before it (the first one before any), transparent black when
    // none decodes. A time past the last picture but before the file's end (sound that runs on
    // after the pictures) shows the last picture. 19 not open, 16 no frame buffer, 3 read error
    // or the wanted time lies at or past the file's end (PastEnd then tells which), 7 out of
    // memory.
    int ReadFrame(Bvid::Frame* frame) override;
    // The pictures around the wanted time, decoded as ReadFrame decodes them: `shown` the
    // time of the one ReadFrame gives (below 0 when none decodes), `following` the time of the
    // next one in the stream (below 0 at the stream's end). 19 not open, 3 as ReadFrame.
    int PictureTimes(double& shown, double& following);
    // True when the last ReadFrame failed because the wanted time lies at or past the end.
    [[nodiscard]] bool PastEnd() const noexcept { return pastEnd_; }
    // Sets the wanted time (seconds from the file's start; negative counts as 0). Close ahead
    // of the current time only the time changes; otherwise the demultiplexer moves. 5 when it
    // cannot.
    int Seek(double seconds) override;
    int Close() override;

    // Writing a WebM file. Create: 0, or 19 already writing, 16 a format not of this writer or
    // a size VP8 cannot take, 12 no encoder or codec/scaler/resampler failure, 7, 1 the file
    // cannot be created, 4 the header cannot be written.
    int Create(const wchar_t* path, const Bvid::Format* format) override;
    // Interleaved float samples of the format's channel count; 19 without sound.
    int WriteAudio(const float* buffer, int frames) override;
    // A picture of the format's size; a negative time follows the previous frame at the frame
    // rate. A frame without pixels drains the encoder (11 when nothing came out).
    int WriteFrame(const Bvid::Frame* frame, double seconds) override;
    // Pads and encodes the pending sound, drains both encoders and writes the trailer (6 when
    // that fails); frees the output in any case.
    int CloseWrite() override;

    bool HasAudio() const override { return hasAudio_; }
    const wchar_t* AudioHint() const override { return L"libav <Brevix*>"; }
    double Duration() const override { return duration_; }
    // The output format while writing, else the input's.
    Bvid::Format* Format() override;
    // Reading: pictures scaled to width x height (a bicubic filter as wide as the reduction
    // when smaller) before they are made 32-bit; 0 x 0 the file's own size. 19 not open, 16 a size
    // beyond the cap. Pictures already decoded are decoded again at the new size.
    int SetPictureSize(int width, int height) override;

    // Reading pictures that may go to an encoder as planes (ReadPlanes): from now on each
    // decoded picture is kept as the decoder gave it and converted only when it is asked for,
    // by ReadFrame or ReadPlanes, straight into the caller's picture.
    void KeepDecoded() noexcept { keepDecoded_ = true; }
    // Whether pictures of subsampled chroma converted at their own size go on to an encoder
    // that makes them 4:2:0 again (Accel::BgraToYuv420). Either way every pixel's colour is
    // interpolated between the chroma samples around it: linearly for pictures shown or saved
    // as they are (the default), by the taps that conversion undoes for pictures for an
    // encoder, which then gets the chroma back as it was.
    void SetForEncoder(bool encoder) noexcept { forEncoder_ = encoder; }
    // The picture ReadFrame would give, as Bvid::Planes of the format's size (luma shrunk from
    // the decoded luma, chroma from the decoded chroma) written into `data`. `held` names the
    // picture the caller still has from an earlier call (0: none); when the picture due is that
    // one nothing is written. `serial` receives the name of the picture due (never 0). 18 when
    // the picture cannot go as such planes (a matrix or range other than BT.601 studio range, a
    // turn, an interlaced picture at full height, no picture decoded, or KeepDecoded not
    // called): ReadFrame gives it then. Other codes as ReadFrame.
    int ReadPlanes(uint8_t* const data[3], const int stride[3], uint64_t held, uint64_t& serial);

private:
    struct Picture {
        std::vector<uint32_t> pixels;
        double time = -10000;  // seconds; below 0: empty
        LibavFramePtr decoded; // with KeepDecoded: the decoder's picture, converted on demand
        uint64_t serial = 0;   // with KeepDecoded: the picture's name
    };
    struct Output;

    explicit File(const LibavApi& api);

    void OpenOrThrow(const wchar_t* path);
    void Reset() noexcept;
    double PictureTime(int64_t stamp, double previous) const noexcept;
    // Decodes the next picture into the older buffer; false at the end of the stream.
    bool DecodePicture();
    // Converts a decoded picture into the older buffer, which becomes the newer; false when
    // the picture is dropped (incomplete after a seek, or the seek moved further back).
    bool StorePicture(AVFrame* frame);
    void SeekDemuxer(double seconds, bool fromStart);
    // The stream's length found by reading every packet to the end (for a file whose header
    // states none); the demultiplexer is back at the start after it. Throws 11 when no packet
    // tells a time.
    double ScanDuration();
    // Chooses how pictures like `frame` become 32-bit pixels at the converted size and makes
    // the scaler that road needs; false for a picture of no usable size.
    bool PrepareConversion(const AVFrame& frame);
    // The decoded picture as 32-bit pixels of the converted size in `out`.
    void Convert(const AVFrame& frame, uint32_t* out);
    // The decoded picture as 32-bit pixels of the format's size (scaled, deinterlaced, turned)
    // in `out`; false when it has no usable size.
    bool ConvertPicture(AVFrame& frame, std::vector<uint32_t>& out);
    // Decodes on until the picture due at the wanted time is held; a Berr code.
    int DecodeToWanted();
    // The picture due at the wanted time (its time is below 0 when none was decoded).
    const Picture& Chosen() const noexcept;

    const LibavApi& api_;
    // Reading.
    LibavInputPtr input_;
    LibavCodecPtr codec_;
    LibavScalerPtr scaler_;
    LibavFramePtr frame_;
    LibavPacketPtr packet_;
    AVPixelFormat scalerFormat_ = AV_PIX_FMT_NONE;
    int scalerWidth_ = 0;
    int scalerHeight_ = 0;
    int scalerColorspace_ = -1;
    int scalerRange_ = -1;
    int scalerChroma_ = -1;
    int scalerOutWidth_ = 0;
    int scalerOutHeight_ = 0;
    bool scalerForEncoder_ = false;
    // The road of the current pictures: YUV planes converted by Accel::YuvToBgraForEncoder
    // straight from the decoder (same size, for an encoder) or by Accel::YuvToBgra after the
    // scaler or our shrink made them 4:4:4 at the converted size, or the scaler's own
    // conversion to 32-bit pixels (pictures for the screen at their own size, other formats
    // and matrices).
    enum class Road { Direct, Planes, Scaler };
    Road road_ = Road::Scaler;
    Accel::YuvMatrix matrix_;
    int chromaShiftX_ = 0;
    int chromaShiftY_ = 0;
    int chromaAcross_ = 128, chromaDown_ = 128; // the stream's chroma siting on the Direct road
    bool forEncoder_ = false;
    std::vector<uint8_t> planes_; // 4:4:4 planes from the scaler on the Planes road
    // Our own shrink of the luma and the chroma planes in place of the scaler on the Planes
    // road, for the sizes it takes.
    std::unique_ptr<Accel::PlaneShrink> shrinks_[2];
    int planeStride_ = 0;
    // The size pictures are converted to before their turn (the decoded size unless asked
    // otherwise).
    int convertedWidth_ = 0;
    int convertedHeight_ = 0;
    // Clockwise quarter turns the file asks for on display (0 .. 3); the decoded size.
    int quarterTurns_ = 0;
    int decodedWidth_ = 0;
    int decodedHeight_ = 0;
    std::vector<uint32_t> unturned_; // a picture before its turn
    Picture pictures_[2];
    int newer_ = 0;
    bool keepDecoded_ = false;
    uint64_t serial_ = 0;          // names given to kept pictures
    uint64_t convertedSerial_ = 0; // the kept picture last converted into convertedPixels_
    std::vector<uint32_t> convertedPixels_;
    // The scaler of the planes road and the pictures and size it was made for.
    LibavScalerPtr planeScaler_;
    std::unique_ptr<Accel::PlaneShrink> planeShrinks_[2]; // in its place for the sizes it takes
    int planeKey_[6] = {-1, -1, -1, -1, -1, -1};
    double wanted_ = 0;
    double origin_ = 0; // seconds of stream time at the file's start
    int stream_ = -1;
    AVRational timeBase_{0, 1};
    bool seekPending_ = false; // the demultiplexer moved: the next picture places the decoder
    int seekTries_ = 0;
    bool draining_ = false;
    bool ended_ = false;
    bool pastEnd_ = false;
    bool hasAudio_ = false;
    double firstPicture_ = -1;   // time of the stream's first picture, once seen
    bool fromFileStart_ = false; // decoding runs from the file's first key frame
    double duration_ = 0;
    libavVideo::Format inputFormat_;
    std::unique_ptr<Output> output_;
};

} // namespace libavVideo
