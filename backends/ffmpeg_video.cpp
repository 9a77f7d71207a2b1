#include "backends/ffmpeg_video.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include "audiofile/picture.h"

namespace libavVideo {

namespace {

// Pictures within this share of a frame after the wanted time count as reached, so that a
// time computed as n / frame rate shows frame n despite rounding.
constexpr double kFrameTolerance = 1.0 / 64;
// ... but never more than a millisecond (the finest stamps containers round to): the frame rate
// of a variable-rate file is an average, and its pictures may lie far closer together.
constexpr double kMaxTolerance = 0.001;
// A wanted time this far after the newest picture shows that picture without decoding on.
constexpr double kMaxDecodeAhead = 30.0;
constexpr int kSeekRetries = 3;
constexpr int kMaxDecodeErrors = 1000;

double RateOf(AVRational r) noexcept {
    return r.num > 0 && r.den > 0 ? double(r.num) / r.den : 0.0;
}

// The clockwise quarter turns (0 .. 3) a stream's display matrix asks for: phones store
// upright video as turned pictures with such a matrix. Mirrored and odd angles are shown as
// the nearest turn.
int QuarterTurns(const AVStream& stream) noexcept {
    const uint8_t* data = nullptr;
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 31, 102)
    for (int i = 0; i < stream.codecpar->nb_coded_side_data; ++i)
        if (stream.codecpar->coded_side_data[i].type == AV_PKT_DATA_DISPLAYMATRIX &&
            stream.codecpar->coded_side_data[i].size >= 9 * 4)
            data = stream.codecpar->coded_side_data[i].data;
#else
    for (int i = 0; i < stream.nb_side_data; ++i)
        if (stream.side_data[i].type == AV_PKT_DATA_DISPLAYMATRIX &&
            stream.side_data[i].size >= 9 * 4)
            data = stream.side_data[i].data;
#endif
    if (!data) return 0;
    int32_t m[9];
    std::memcpy(m, data, sizeof m);
    const double scale0 = std::hypot(double(m[0]), double(m[3]));
    const double scale1 = std::hypot(double(m[1]), double(m[4]));
    if (scale0 == 0 || scale1 == 0) return 0;
    const double degrees = std::atan2(m[1] / scale1, m[0] / scale0) * 180 / 3.14159265358979323846;
    const int turns = int(std::lround(degrees / 90)) % 4;
    return turns < 0 ? turns + 4 : turns;
}

// Turns a width x height picture clockwise by quarter turns into `to`.
void Turn(const uint32_t* from, int width, int height, int turns, uint32_t* to) noexcept {
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t pixel = from[size_t(y) * size_t(width) + size_t(x)];
            if (turns == 1)
                to[size_t(x) * size_t(height) + size_t(height - 1 - y)] = pixel;
            else if (turns == 2)
                to[size_t(height - 1 - y) * size_t(width) + size_t(width - 1 - x)] = pixel;
            else
                to[size_t(width - 1 - x) * size_t(height) + size_t(y)] = pixel;
        }
}

} // namespace

// Format ---------------------------------------------------------------------------------------

int Format::SetChannelMask(int mask) {
    const int channels = std::popcount(unsigned(mask));
    if (channels > 8) return Berr::NotSupported;
    channelMask_ = mask;
    channels_ = channels;
    return 0;
}

int Format::SetAudioRate(int rate) {
    if (rate != 44100 && rate != 48000) return Berr::NotSupported;
    rate_ = rate;
    return 0;
}

int Format::SetAudioBitRate(int bits) {
    audioBitRate_ = bits;
    return 0;
}

Bvid::Format* Format::Clone() const {
    return new (std::nothrow) Format(*this);
}

// Reader ---------------------------------------------------------------------------------------

File* File::Create() {
    if (!LoadLibavVideo()) return nullptr;
    return new (std::nothrow) File(LibavVideo());
}

void File::Reset() noexcept {
    packet_.reset();
    frame_.reset();
    scaler_.reset();
    shrinks_[0].reset();
    shrinks_[1].reset();
    codec_.reset();
    input_.reset();
    scalerFormat_ = AV_PIX_FMT_NONE;
    scalerWidth_ = scalerHeight_ = 0;
    scalerColorspace_ = scalerRange_ = scalerChroma_ = -1;
    scalerOutWidth_ = scalerOutHeight_ = 0;
    road_ = Road::Scaler;
    planes_.clear();
    planes_.shrink_to_fit();
    convertedWidth_ = convertedHeight_ = 0;
    quarterTurns_ = decodedWidth_ = decodedHeight_ = 0;
    unturned_.clear();
    unturned_.shrink_to_fit();
    for (Picture& p : pictures_) {
        p.pixels.clear();
        p.pixels.shrink_to_fit();
        p.time = -10000;
        p.decoded.reset();
        p.serial = 0;
    }
    newer_ = 0;
    keepDecoded_ = false;
    convertedSerial_ = 0;
    convertedPixels_.clear();
    convertedPixels_.shrink_to_fit();
    planeScaler_.reset();
    planeShrinks_[0].reset();
    planeShrinks_[1].reset();
    std::fill(std::begin(planeKey_), std::end(planeKey_), -1);
    wanted_ = 0;
    stream_ = -1;
    seekPending_ = false;
    seekTries_ = 0;
    draining_ = ended_ = pastEnd_ = false;
    firstPicture_ = -1;
    fromFileStart_ = false;
    hasAudio_ = false;
}

int File::Open(const wchar_t* path, int) {
    if (input_) return Berr::NotOpen;
    const int result = Berr::Guard([&] {
        OpenOrThrow(path);
        return 0;
    });
    if (result != 0) Reset();
    return result;
}

void File::OpenOrThrow(const wchar_t* path) {
    if (!path) throw Berr::Exception(Berr::NotFound);
    input_ = OpenLibavInput(api_, path);
    // Asked before the other streams are passed over.
    hasAudio_ = api_.av_find_best_stream(input_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
    const AVCodec* decoder = nullptr;
    stream_ = PickLibavStream(api_, input_.get(), AVMEDIA_TYPE_VIDEO, decoder);
    AVStream* stream = input_->streams[stream_];
    timeBase_ = stream->time_base;
    codec_ = OpenLibavDecoder(api_, decoder, stream, 0); // as many threads as the machine has
    const int width = codec_->width;
    const int height = codec_->height;
    if (width <= 0 || height <= 0) throw Berr::Exception(Berr::NoAudio);
    if (width > kMaxPictureSide || height > kMaxPictureSide ||
        int64_t(width) * int64_t(height) > kMaxPicturePixels)
        throw Berr::Exception(Berr::BadFormat);

    frame_ = LibavFramePtr(api_.av_frame_alloc(), LibavFrameCloser{&api_});
    packet_ = LibavPacketPtr(api_.av_packet_alloc(), LibavPacketCloser{&api_});
    if (!frame_ || !packet_) throw Berr::Exception(Berr::OutOfMemory);
    for (Picture& p : pictures_)
        p.time = -10000;
    newer_ = 0;

    decodedWidth_ = convertedWidth_ = width;
    decodedHeight_ = convertedHeight_ = height;
    quarterTurns_ = QuarterTurns(*stream);
    if (quarterTurns_ % 2)
        inputFormat_.SetSize(height, width);
    else
        inputFormat_.SetSize(width, height);
    const int64_t start = input_->start_time;
    origin_ = start == AV_NOPTS_VALUE ? 0.0 : double(start) * 1e-6;
    duration_ = LibavStatedSeconds(input_.get(), stream);
    if (duration_ < 0)
        duration_ = ScanDuration(); // a header without a length (a recording written to a pipe)

    // Frame rate: the decoder's, else the stream's average, else its base rate, else 30; a
    // rate outside 1 .. 200 (such as a 1/90000 time base read as a rate) is passed over.
    double fps = 0;
    for (double candidate :
         {RateOf(codec_->framerate), RateOf(stream->avg_frame_rate), RateOf(stream->r_frame_rate)})
        if (candidate >= 1 && candidate <= 200) {
            fps = candidate;
            break;
        }
    inputFormat_.SetFrameRate(fps > 0 ? fps : 30.0);
    wanted_ = 0;
    seekPending_ = false;
    fromFileStart_ = true;
}

int File::SetPictureSize(int width, int height) {
    if (!input_) return Berr::NotOpen;
    if (width == 0 && height == 0) {
        width = quarterTurns_ % 2 ? decodedHeight_ : decodedWidth_;
        height = quarterTurns_ % 2 ? decodedWidth_ : decodedHeight_;
    }
    if (width < 1 || height < 1 || width > kMaxPictureSide || height > kMaxPictureSide ||
        int64_t(width) * int64_t(height) > kMaxPicturePixels)
        return Berr::BadFormat;
    const int converted = quarterTurns_ % 2 ? height : width;
    const int convertedHeight = quarterTurns_ % 2 ? width : height;
    if (converted == convertedWidth_ && convertedHeight == convertedHeight_) return 0;
    inputFormat_.SetSize(width, height);
    convertedWidth_ = converted;
    convertedHeight_ = convertedHeight;
    bool decoded = false;
    for (const Picture& p : pictures_)
        decoded = decoded || p.time >= 0;
    if (!decoded) return 0;
    // The pictures held are of the old size: the wanted one is decoded again.
    return Berr::Guard([&] {
        seekTries_ = 0;
        SeekDemuxer(wanted_, wanted_ <= 0);
        return 0;
    });
}

double File::ScanDuration() {
    // The end of the stream's last packet, read through the whole file; the demultiplexer then
    // goes back to the start.
    int64_t end = AV_NOPTS_VALUE;
    for (;;) {
        const int result = api_.av_read_frame(input_.get(), packet_.get());
        if (result == AVERROR_EOF) break;
        if (result < 0) throw Berr::Exception(Berr::NoAudio);
        if (packet_->stream_index == stream_) {
            const int64_t stamp = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
            if (stamp != AV_NOPTS_VALUE) {
                const int64_t last = stamp + std::max<int64_t>(packet_->duration, 0);
                if (end == AV_NOPTS_VALUE || last > end) end = last;
            }
        }
        api_.av_packet_unref(packet_.get());
    }
    if (end == AV_NOPTS_VALUE) throw Berr::Exception(Berr::NoAudio);
    const double seconds = double(end) * timeBase_.num / timeBase_.den - origin_;
    if (!(seconds > 0) || !std::isfinite(seconds)) throw Berr::Exception(Berr::NoAudio);
    SeekDemuxer(0, true);
    return seconds;
}

int File::Close() {
    if (!input_) return Berr::NotOpen;
    Reset();
    return 0;
}

double File::PictureTime(int64_t stamp, double previous) const noexcept {
    if (stamp == AV_NOPTS_VALUE)
        return previous >= 0 ? previous + 1.0 / inputFormat_.FrameRate() : wanted_;
    return double(stamp) * timeBase_.num / timeBase_.den - origin_;
}

void File::SeekDemuxer(double seconds, bool fromStart) {
    AVFormatContext* input = input_.get();
    // Always the key frame at or before the target, in the stream's own time base; decoding
    // runs forward from it. (A seek "to the beginning" of the whole file reports success on
    // files with B-frames without moving, so the start is sought like any other time.)
    const double target = fromStart ? origin_ - 1.0 : seconds + origin_;
    const double ticks = target * timeBase_.den / timeBase_.num;
    const int64_t ts = int64_t(std::floor(std::clamp(ticks, -9e18, 9e18)));
    int result = api_.av_seek_frame(input, stream_, ts, AVSEEK_FLAG_BACKWARD);
    if (result < 0) result = api_.avformat_seek_file(input, stream_, INT64_MIN, ts, ts, 0);
    if (result < 0 && (fromStart || seconds <= 0)) {
        // Before the first key frame: the stream's first entry, else the file's first byte.
        result = api_.avformat_seek_file(input, stream_, INT64_MIN, ts, INT64_MAX, 0);
        if (result < 0) result = api_.av_seek_frame(input, -1, 0, AVSEEK_FLAG_BYTE);
    }
    if (result < 0) throw Berr::Exception(Berr::SeekError);
    for (Picture& p : pictures_) {
        p.time = -10000;
        if (p.decoded) api_.av_frame_unref(p.decoded.get());
    }
    api_.avcodec_flush_buffers(codec_.get());
    draining_ = ended_ = false;
    seekPending_ = true;
    // A target at or before the start lands on the file's first key frame.
    fromFileStart_ = fromStart || seconds <= 0;
}

int File::Seek(double seconds) {
    if (!input_) return Berr::NotOpen;
    if (!(seconds > 0)) seconds = 0;
    const double frame = 1.0 / inputFormat_.FrameRate();
    double earliest = -1;
    for (const Picture& p : pictures_)
        if (p.time >= 0 && (earliest < 0 || p.time < earliest)) earliest = p.time;
    // Close ahead of the current time reading forward gets there; otherwise move.
    const double tolerance = std::min(frame * kFrameTolerance, kMaxTolerance);
    if (seconds > wanted_ - frame && seconds < wanted_ + 15 * frame &&
        (earliest < 0 || seconds + tolerance >= earliest)) {
        wanted_ = seconds;
        return 0;
    }
    wanted_ = seconds;
    return Berr::Guard([&] {
        seekTries_ = 0;
        SeekDemuxer(seconds, false);
        return 0;
    });
}

bool File::DecodePicture() {
    int errors = 0;
    LibavDecodeLoop loop{api_,    input_.get(),     codec_.get(), packet_.get(),
                         stream_, kMaxDecodeErrors, draining_};
    for (;;) {
        if (ended_) return false;
        const LibavDecodeLoop::Outcome outcome = loop.Next(frame_.get(), errors);
        if (outcome == LibavDecodeLoop::Frame) {
            const bool stored = StorePicture(frame_.get());
            api_.av_frame_unref(frame_.get());
            if (stored) return true;
            continue;
        }
        if (outcome == LibavDecodeLoop::EndOfData && seekPending_ && seekTries_ < kSeekRetries) {
            // No whole key frame between the landing point and the end: further back.
            ++seekTries_;
            SeekDemuxer(std::min(wanted_, duration_) - std::pow(4.0, seekTries_ - 1),
                        seekTries_ == kSeekRetries);
            continue;
        }
        ended_ = true;
        return false;
    }
}

namespace {

// The chroma subsampling (as shifts across and down) of the 8-bit planar YUV formats whose
// planes Accel::YuvToBgra reads; false for any other format.
bool PlanarYuv8(int format, int& shiftX, int& shiftY) noexcept {
    switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
        shiftX = shiftY = 1;
        return true;
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
        shiftX = 1;
        shiftY = 0;
        return true;
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
        shiftX = shiftY = 0;
        return true;
    default:
        return false;
    }
}

// The YUV formats without alpha the scaler takes to 4:4:4 for that conversion. The full-range
// ("J") formats are handed over as their studio-range twins, whose planes are laid out alike,
// so that the scaler passes the levels through and the matrix applies the range.
AVPixelFormat YuvForScaler(int format) noexcept {
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUV440P:
    case AV_PIX_FMT_YUV411P:
    case AV_PIX_FMT_YUV410P:
    case AV_PIX_FMT_NV12:
    case AV_PIX_FMT_NV21:
    case AV_PIX_FMT_YUV420P10LE:
    case AV_PIX_FMT_YUV422P10LE:
    case AV_PIX_FMT_YUV444P10LE:
    case AV_PIX_FMT_YUV420P12LE:
    case AV_PIX_FMT_YUV422P12LE:
    case AV_PIX_FMT_YUV444P12LE:
    case AV_PIX_FMT_P010LE:
        return AVPixelFormat(format);
    default:
        return AV_PIX_FMT_NONE;
    }
}

// The chroma subsampling (as shifts across and down) of the formats YuvForScaler hands over.
void ChromaShifts(int format, int& shiftX, int& shiftY) noexcept {
    switch (format) {
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUV422P10LE:
    case AV_PIX_FMT_YUV422P12LE:
        shiftX = 1;
        shiftY = 0;
        return;
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUV444P10LE:
    case AV_PIX_FMT_YUV444P12LE:
        shiftX = shiftY = 0;
        return;
    case AV_PIX_FMT_YUV440P:
    case AV_PIX_FMT_YUVJ440P:
        shiftX = 0;
        shiftY = 1;
        return;
    case AV_PIX_FMT_YUV411P:
        shiftX = 2;
        shiftY = 0;
        return;
    case AV_PIX_FMT_YUV410P:
        shiftX = shiftY = 2;
        return;
    default: // 4:2:0
        shiftX = shiftY = 1;
        return;
    }
}

// Where the stream's chroma samples sit, in 1/256 of a luma sample from the top left of their
// block, as the scaler takes it (src_h_chr_pos, src_v_chr_pos). "Left" is what H.264 and MPEG-2
// decoders report for every stream that does not say (and most files made from RGB carry
// centred chroma while they report it), so it is read like an unmarked picture: the middle of
// the block, as ffmpeg's own scaler reads every picture; the sitings a stream can only state on
// purpose (top, bottom, their left corners) are kept. Along a direction without subsampling
// every chroma sample sits on its own luma sample (0): the middle of a block of one would move
// the colours half a pixel against the luma.
void ChromaPosition(int format, int location, int& across, int& down) noexcept {
    int shiftX = 1, shiftY = 1;
    ChromaShifts(format, shiftX, shiftY);
    across = location == AVCHROMA_LOC_TOPLEFT || location == AVCHROMA_LOC_BOTTOMLEFT ? 0 : 128;
    down =
        location == AVCHROMA_LOC_TOPLEFT || location == AVCHROMA_LOC_TOP
            ? 0
            : (location == AVCHROMA_LOC_BOTTOMLEFT || location == AVCHROMA_LOC_BOTTOM ? 256 : 128);
    if (shiftX == 0) across = 0;
    if (shiftY == 0) down = 0;
}

bool FullRangeFormat(int format) noexcept {
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
           format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P;
}

// The luma weights of the stream's matrix (unmarked video is BT.601, as the scaler takes it);
// false for a matrix the planes road does not convert.
bool LumaWeights(int colorspace, double& kr, double& kb) noexcept {
    switch (colorspace) {
    case AVCOL_SPC_UNSPECIFIED:
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
        kr = Accel::kBt601Red;
        kb = Accel::kBt601Blue;
        return true;
    case AVCOL_SPC_BT709:
        kr = Accel::kBt709Red;
        kb = Accel::kBt709Blue;
        return true;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        kr = Accel::kBt2020Red;
        kb = Accel::kBt2020Blue;
        return true;
    case AVCOL_SPC_SMPTE240M:
        kr = Accel::kSmpte240Red;
        kb = Accel::kSmpte240Blue;
        return true;
    case AVCOL_SPC_FCC:
        kr = Accel::kFccRed;
        kb = Accel::kFccBlue;
        return true;
    default:
        return false;
    }
}

// The cubic's C for luma shrunk 3:1 or more.
constexpr double kFarLumaSharpness = 0.5;

// Our own shrinkers for the luma and the chroma planes of an 8-bit 4:2:0 picture made
// outWidth x outHeight with its chroma subsampled by `outShift` each way (1: 4:2:0, 0: 4:4:4),
// the chroma planes' first samples sited as the scaler takes `across` and `down`. False (and
// none made) unless neither side grows, one shrinks, and the widths reduce to a short period;
// the scaler's bicubic filter does the others. `outShift` 1 sites the new chroma in the middle
// of its 2 x 2 block.
bool MakeShrinks(const AVFrame& frame, int across, int down, int outWidth, int outHeight,
                 int outShift, std::unique_ptr<Accel::PlaneShrink> (&shrinks)[2]) {
    if (frame.format != AV_PIX_FMT_YUV420P && frame.format != AV_PIX_FMT_YUVJ420P) return false;
    if (outWidth >= frame.width && outHeight >= frame.height) return false;
    const int chromaWidth = (frame.width + 1) / 2, chromaHeight = (frame.height + 1) / 2;
    const int outChromaWidth = (outWidth + outShift) >> outShift;
    const int outChromaHeight = (outHeight + outShift) >> outShift;
    if (!Accel::PlaneShrink::Takes(frame.width, frame.height, outWidth, outHeight) ||
        !Accel::PlaneShrink::Takes(chromaWidth, chromaHeight, outChromaWidth, outChromaHeight))
        return false;
    // The scaler's positions are in 1/256 of a luma sample from the block's left or top; the
    // shrink's count samples of the plane itself from its edge. New samples sit in their
    // middle (in the middle of their 2 x 2 block for 4:2:0).
    // Luma shrunk 3:1 or more each way takes a slightly softer cubic: pictures of fine colour
    // edges measure nearer a careful shrink so (and no picture measured further), where the
    // default filter left them a hair below an area average.
    const bool far = frame.width >= 3 * outWidth && frame.height >= 3 * outHeight;
    shrinks[0] = std::make_unique<Accel::PlaneShrink>(
        frame.width, frame.height, outWidth, outHeight, 128, 128, 128, 128,
        far ? kFarLumaSharpness : Accel::PlaneShrink::kSharpness);
    shrinks[1] = std::make_unique<Accel::PlaneShrink>(chromaWidth, chromaHeight, outChromaWidth,
                                                      outChromaHeight, (across + 128) >> 1,
                                                      (down + 128) >> 1, 128, 128);
    return true;
}

void RunShrinks(const AVFrame& frame, std::unique_ptr<Accel::PlaneShrink> (&shrinks)[2],
                uint8_t* const dest[3], const int destStride[3]) {
    for (int p = 0; p < 3; ++p)
        shrinks[p == 0 ? 0 : 1]->Run(frame.data[p], frame.linesize[p], dest[p], destStride[p]);
}

} // namespace

bool File::PrepareConversion(const AVFrame& frame) {
    if (frame.width <= 0 || frame.height <= 0 || frame.width > kMaxPictureSide ||
        frame.height > kMaxPictureSide)
        return false;
    scaler_.reset();
    shrinks_[0].reset();
    shrinks_[1].reset();
    const bool sameSize = convertedWidth_ == frame.width && convertedHeight_ == frame.height;
    // A picture asked for smaller is filtered down by a bicubic filter stretched over the
    // source pixels each new one covers (so fine detail averages out instead of aliasing, and
    // edges stay sharper than a plain average leaves them); a larger one is interpolated.
    const bool smaller = convertedWidth_ < frame.width || convertedHeight_ < frame.height;
    const int filter = (smaller ? SWS_BICUBIC : SWS_BILINEAR) | SWS_ACCURATE_RND;
    double kr = 0, kb = 0;
    const AVPixelFormat yuv = YuvForScaler(frame.format);
    const bool ownMatrix = yuv != AV_PIX_FMT_NONE && LumaWeights(frame.colorspace, kr, kb);
    // At their own size pictures for the screen are the scaler's bilinear conversion; pictures
    // an encoder takes on and pictures asked for at another size take our own roads.
    if (ownMatrix && (!sameSize || forEncoder_)) {
        matrix_ = Accel::MakeYuvMatrix(
            kr, kb, frame.color_range == AVCOL_RANGE_JPEG || FullRangeFormat(frame.format));
        if (sameSize && PlanarYuv8(frame.format, chromaShiftX_, chromaShiftY_)) {
            road_ = Road::Direct;
            ChromaPosition(yuv, frame.chroma_location, chromaAcross_, chromaDown_);
        } else {
            // Scaled (and for other layouts and depths made 8-bit) as planes at the converted
            // size, chroma at full resolution: the matrix then meets every pixel's own colour.
            road_ = Road::Planes;
            chromaShiftX_ = chromaShiftY_ = 0;
            planeStride_ = (convertedWidth_ + 63) & ~63;
            planes_.assign(size_t(planeStride_) * size_t(convertedHeight_) * 3 + 64, 0);
            int across = 128, down = 128;
            ChromaPosition(yuv, frame.chroma_location, across, down);
            // Our own shrink where the sizes allow it, the scaler otherwise.
            if (!MakeShrinks(frame, across, down, convertedWidth_, convertedHeight_, 0, shrinks_)) {
                scaler_.reset(api_.sws_alloc_context());
                SwsContext* scaler = scaler_.get();
                if (!scaler) throw Berr::Exception(Berr::OutOfMemory);
                const std::pair<const char*, int64_t> options[] = {
                    {"srcw", frame.width},      {"srch", frame.height},
                    {"src_format", yuv},        {"dstw", convertedWidth_},
                    {"dsth", convertedHeight_}, {"dst_format", AV_PIX_FMT_YUV444P},
                    {"sws_flags", filter},      {"src_h_chr_pos", across},
                    {"src_v_chr_pos", down}};
                for (const auto& [name, value] : options)
                    if (api_.av_opt_set_int(scaler, name, value, 0) < 0)
                        throw Berr::Exception(Berr::CodecFailure);
                if (api_.sws_init_context(scaler, nullptr, nullptr) < 0)
                    throw Berr::Exception(Berr::CodecFailure);
            }
        }
    } else {
        road_ = Road::Scaler;
        scaler_.reset(api_.sws_alloc_context());
        SwsContext* scaler = scaler_.get();
        if (!scaler) throw Berr::Exception(Berr::OutOfMemory);
        std::vector<std::pair<const char*, int64_t>> options = {
            {"srcw", frame.width},
            {"srch", frame.height},
            {"src_format", frame.format},
            {"dstw", convertedWidth_},
            {"dsth", convertedHeight_},
            {"dst_format", AV_PIX_FMT_BGRA},
            {"sws_flags",
             smaller ? SWS_BICUBIC | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND : SWS_BILINEAR}};
        // Chroma subsampled down the picture sits on the rows the stream puts it on (the
        // scaler interpolates between them); across, the scaler colours each pixel pair with
        // its chroma sample, and a siting handed to it there measures further from the source
        // picture than its own, even for chroma truly sited on the left column.
        if (yuv != AV_PIX_FMT_NONE && frame.chroma_location != AVCHROMA_LOC_UNSPECIFIED) {
            int across = 128, down = 128;
            ChromaPosition(yuv, frame.chroma_location, across, down);
            options.push_back({"src_v_chr_pos", down});
        }
        for (const auto& [name, value] : options)
            if (api_.av_opt_set_int(scaler, name, value, 0) < 0)
                throw Berr::Exception(Berr::CodecFailure);
        if (api_.sws_init_context(scaler, nullptr, nullptr) < 0)
            throw Berr::Exception(Berr::CodecFailure);
        // The stream's own matrix and full range when it says so; unmarked pictures keep the
        // scaler's BT.601 limited-range default.
        int *inverse = nullptr, *table = nullptr;
        int sourceRange = 0, destRange = 0, brightness = 0, contrast = 0, saturation = 0;
        if ((frame.colorspace != AVCOL_SPC_UNSPECIFIED && frame.colorspace != AVCOL_SPC_RGB) ||
            frame.color_range == AVCOL_RANGE_JPEG) {
            if (api_.sws_getColorspaceDetails(scaler, &inverse, &sourceRange, &table, &destRange,
                                              &brightness, &contrast, &saturation) >= 0) {
                if (frame.colorspace != AVCOL_SPC_UNSPECIFIED && frame.colorspace != AVCOL_SPC_RGB)
                    inverse = const_cast<int*>(api_.sws_getCoefficients(frame.colorspace));
                if (frame.color_range == AVCOL_RANGE_JPEG) sourceRange = 1;
                api_.sws_setColorspaceDetails(scaler, inverse, sourceRange, table, destRange,
                                              brightness, contrast, saturation);
            }
        }
    }
    scalerFormat_ = AVPixelFormat(frame.format);
    scalerWidth_ = frame.width;
    scalerHeight_ = frame.height;
    scalerColorspace_ = frame.colorspace;
    scalerRange_ = frame.color_range;
    scalerChroma_ = frame.chroma_location;
    scalerOutWidth_ = convertedWidth_;
    scalerOutHeight_ = convertedHeight_;
    scalerForEncoder_ = forEncoder_;
    return true;
}

void File::Convert(const AVFrame& frame, uint32_t* out) {
    auto* pixels = reinterpret_cast<uint8_t*>(out);
    const int stride = convertedWidth_ * 4;
    if (road_ == Road::Direct) {
        // Interpolated so that the encoder's conversion to 4:2:0 gives the chroma back.
        Accel::YuvToBgraForEncoder(matrix_, frame.data[0], frame.linesize[0], frame.data[1],
                                   frame.linesize[1], frame.data[2], frame.linesize[2],
                                   chromaShiftX_, chromaShiftY_, chromaAcross_, chromaDown_, pixels,
                                   stride, convertedWidth_, convertedHeight_);
        return;
    }
    if (road_ == Road::Planes) {
        // Rows of each plane on 64-byte boundaries, as the scaler's vector code prefers.
        const auto base = reinterpret_cast<uintptr_t>(planes_.data());
        uint8_t* y = planes_.data() + ((64 - base % 64) % 64);
        const size_t plane = size_t(planeStride_) * size_t(convertedHeight_);
        uint8_t* dest[4] = {y, y + plane, y + 2 * plane, nullptr};
        int destStride[4] = {planeStride_, planeStride_, planeStride_, 0};
        if (shrinks_[0])
            RunShrinks(frame, shrinks_, dest, destStride);
        else if (api_.sws_scale(scaler_.get(), frame.data, frame.linesize, 0, frame.height, dest,
                                destStride) <= 0)
            throw Berr::Exception(Berr::CodecFailure);
        Accel::YuvToBgra(matrix_, dest[0], planeStride_, dest[1], planeStride_, dest[2],
                         planeStride_, 0, 0, pixels, stride, convertedWidth_, convertedHeight_);
        return;
    }
    uint8_t* dest[4] = {pixels, nullptr, nullptr, nullptr};
    int destStride[4] = {stride, 0, 0, 0};
    if (api_.sws_scale(scaler_.get(), frame.data, frame.linesize, 0, frame.height, dest,
                       destStride) <= 0)
        throw Berr::Exception(Berr::CodecFailure);
}

bool File::ConvertPicture(AVFrame& frame, std::vector<uint32_t>& out) {
    const int width = inputFormat_.Width();
    const int height = inputFormat_.Height();
    if (frame.format != scalerFormat_ || frame.width != scalerWidth_ ||
        frame.height != scalerHeight_ || frame.colorspace != scalerColorspace_ ||
        frame.color_range != scalerRange_ || frame.chroma_location != scalerChroma_ ||
        scalerOutWidth_ != convertedWidth_ || scalerOutHeight_ != convertedHeight_ ||
        scalerForEncoder_ != forEncoder_ || (road_ != Road::Direct && !scaler_ && !shrinks_[0])) {
        if (!PrepareConversion(frame)) return false;
    }
    out.resize(size_t(width) * size_t(height));
    std::vector<uint32_t>& scaled = quarterTurns_ ? unturned_ : out;
    scaled.resize(size_t(convertedWidth_) * size_t(convertedHeight_));
    Convert(frame, scaled.data());
    // A picture scaled down has its two fields averaged already.
    if (frame.interlaced_frame && convertedHeight_ >= frame.height) {
        Bvid::Frame view{convertedWidth_ * 4, scaled.data()};
        Deinterlace(view, convertedWidth_, convertedHeight_);
    }
    if (quarterTurns_)
        Turn(unturned_.data(), convertedWidth_, convertedHeight_, quarterTurns_, out.data());
    return true;
}

bool File::StorePicture(AVFrame* frame) {
    const double frameTime = 1.0 / inputFormat_.FrameRate();
    Picture& newer = pictures_[newer_];
    const double time = PictureTime(frame->best_effort_timestamp, newer.time);
    if (seekPending_) {
        // After a move of the demultiplexer, decoding starts at a whole key frame; pictures
        // before one, and a key frame cut by the landing point, are incomplete.
        if (!frame->key_frame || frame->decode_error_flags ||
            (frame->flags & AV_FRAME_FLAG_CORRUPT))
            return false;
        seekPending_ = false;
        if (fromFileStart_ && (firstPicture_ < 0 || time < firstPicture_))
            firstPicture_ = std::max(time, 0.0);
        // Landed after the wanted time (and after the stream's first picture, when the wanted
        // time lies before it): go further back and decode forward again.
        const double due = std::max(wanted_, firstPicture_);
        if (time > due + std::min(frameTime * kFrameTolerance, kMaxTolerance)) {
            // Landed after the wanted time: go further back and decode forward again.
            if (seekTries_ < kSeekRetries) {
                ++seekTries_;
                SeekDemuxer(std::min(wanted_, duration_) - std::pow(4.0, seekTries_ - 1),
                            seekTries_ == kSeekRetries);
                return false;
            }
        }
    }
    Picture& target = pictures_[1 - newer_];
    if (keepDecoded_) {
        // Kept as decoded: converted when it is asked for.
        if (frame->width <= 0 || frame->height <= 0 || frame->width > kMaxPictureSide ||
            frame->height > kMaxPictureSide)
            return false;
        if (!target.decoded) {
            target.decoded = LibavFramePtr(api_.av_frame_alloc(), LibavFrameCloser{&api_});
            if (!target.decoded) throw Berr::Exception(Berr::OutOfMemory);
        }
        api_.av_frame_unref(target.decoded.get());
        if (api_.av_frame_ref(target.decoded.get(), frame) < 0)
            throw Berr::Exception(Berr::OutOfMemory);
        target.serial = ++serial_;
    } else if (!ConvertPicture(*frame, target.pixels)) {
        return false;
    }
    target.time = time;
    newer_ = 1 - newer_;
    // The first picture decoded from the file's start is the stream's first picture.
    if (fromFileStart_ && firstPicture_ < 0) firstPicture_ = std::max(time, 0.0);
    fromFileStart_ = false;
    return true;
}

int File::DecodeToWanted() {
    const double tolerance = std::min(kFrameTolerance / inputFormat_.FrameRate(), kMaxTolerance);
    return Berr::Guard([&] {
        try {
            // Decoding on stops once it has covered kMaxDecodeAhead seconds of pictures and
            // still lags that far behind (a file with key frames far apart); a short run of
            // pictures to the stream's end is always decoded, so a time past the last picture
            // finds that picture.
            const int cap = int(std::ceil(kMaxDecodeAhead * inputFormat_.FrameRate()));
            for (int decoded = 0;; ++decoded) {
                const Picture& newer = pictures_[newer_];
                const Picture& older = pictures_[1 - newer_];
                if (!(wanted_ + tolerance >= newer.time || older.time < 0)) break;
                if (newer.time >= 0 && wanted_ > newer.time + kMaxDecodeAhead && decoded >= cap)
                    break;
                if (!DecodePicture()) break;
            }
        } catch (const std::bad_alloc&) {
            throw Berr::Exception(Berr::OutOfMemory);
        }
        return 0;
    });
}

const File::Picture& File::Chosen() const noexcept {
    const double tolerance = std::min(kFrameTolerance / inputFormat_.FrameRate(), kMaxTolerance);
    const Picture& newer = pictures_[newer_];
    const Picture& older = pictures_[1 - newer_];
    // A wanted time before the file's end but past its last picture (sound that runs on after
    // the pictures) shows the last picture, as it was shown when it came.
    const Picture* chosen =
        (newer.time >= 0 && wanted_ + tolerance >= newer.time) ? &newer : &older;
    if (chosen->time < 0 && newer.time >= 0) chosen = &newer; // nothing earlier: the first one
    return *chosen;
}

int File::PictureTimes(double& shown, double& following) {
    shown = following = -1;
    if (!input_) return Berr::NotOpen;
    pastEnd_ = wanted_ >= duration_;
    if (pastEnd_) return Berr::ReadError;
    if (const int result = DecodeToWanted(); result != 0) return result;
    const Picture* chosen = &Chosen();
    shown = chosen->time;
    if (shown < 0) return 0;
    if (chosen == &pictures_[newer_]) {
        // The newest decoded picture is shown: the next one is decoded to tell its time (it
        // becomes the newer picture, the one shown the older).
        const int result = Berr::Guard([&] {
            try {
                return DecodePicture() ? 0 : -1;
            } catch (const std::bad_alloc&) {
                throw Berr::Exception(Berr::OutOfMemory);
            }
        });
        if (result > 0) return result;
        if (result < 0) return 0;
    }
    const Picture& newer = pictures_[newer_];
    if (newer.time > shown) following = newer.time;
    return 0;
}

int File::ReadFrame(Bvid::Frame* frame) {
    if (!input_) return Berr::NotOpen;
    if (!frame || !frame->pixels || frame->stride <= 0) return Berr::BadFormat;
    // At or past the file's end there is no picture to show: the end, without decoding.
    pastEnd_ = wanted_ >= duration_;
    if (pastEnd_) return Berr::ReadError;
    if (const int result = DecodeToWanted(); result != 0) return result;

    const Picture& chosen = Chosen();
    const uint32_t* pixels = chosen.pixels.data();
    if (chosen.time >= 0 && chosen.decoded) {
        // A kept picture, converted once however often it is asked for in a row.
        if (convertedSerial_ != chosen.serial) {
            convertedSerial_ = 0;
            const int result = Berr::Guard([&] {
                try {
                    return ConvertPicture(*chosen.decoded, convertedPixels_) ? 0
                                                                             : int(Berr::ReadError);
                } catch (const std::bad_alloc&) {
                    throw Berr::Exception(Berr::OutOfMemory);
                }
            });
            if (result != 0) return result;
            convertedSerial_ = chosen.serial;
        }
        pixels = convertedPixels_.data();
    }
    const int width = inputFormat_.Width();
    const int height = inputFormat_.Height();
    auto* out = reinterpret_cast<uint8_t*>(frame->pixels);
    const size_t rowBytes = std::min<size_t>(size_t(frame->stride), size_t(width) * 4);
    for (int row = 0; row < height; ++row) {
        uint8_t* line = out + size_t(row) * size_t(frame->stride);
        if (chosen.time >= 0)
            std::memcpy(line, pixels + size_t(row) * size_t(width), rowBytes);
        else
            std::memset(line, 0, rowBytes);
    }
    return 0;
}

int File::ReadPlanes(uint8_t* const data[3], const int stride[3], uint64_t held, uint64_t& serial) {
    if (!input_) return Berr::NotOpen;
    if (!keepDecoded_) return Berr::NotSupported;
    if (!data || !stride || !data[0] || !data[1] || !data[2]) return Berr::BadFormat;
    pastEnd_ = wanted_ >= duration_;
    if (pastEnd_) return Berr::ReadError;
    if (const int result = DecodeToWanted(); result != 0) return result;
    const Picture& chosen = Chosen();
    if (chosen.time < 0 || !chosen.decoded) return Berr::NotSupported;
    const AVFrame& frame = *chosen.decoded;
    // The encoders take BT.601 studio range: pictures of another matrix or range, and those
    // that need turning or a deinterlace at full height, go through 32-bit pixels instead.
    const AVPixelFormat yuv = YuvForScaler(frame.format);
    const bool bt601 = frame.colorspace == AVCOL_SPC_UNSPECIFIED ||
                       frame.colorspace == AVCOL_SPC_BT470BG ||
                       frame.colorspace == AVCOL_SPC_SMPTE170M;
    if (yuv == AV_PIX_FMT_NONE || !bt601 || frame.color_range == AVCOL_RANGE_JPEG ||
        FullRangeFormat(frame.format) || quarterTurns_ != 0 ||
        (frame.interlaced_frame && convertedHeight_ >= frame.height))
        return Berr::NotSupported;
    serial = chosen.serial;
    if (held == chosen.serial) return 0;
    const int key[6] = {int(yuv),        frame.width,     frame.height, frame.chroma_location,
                        convertedWidth_, convertedHeight_};
    if ((!planeScaler_ && !planeShrinks_[0]) ||
        !std::equal(std::begin(key), std::end(key), std::begin(planeKey_))) {
        planeScaler_.reset();
        planeShrinks_[0].reset();
        planeShrinks_[1].reset();
        std::fill(std::begin(planeKey_), std::end(planeKey_), -1);
        // Luma shrunk from the decoded luma and chroma from the decoded chroma, each by a
        // bicubic filter stretched over the source samples each new one covers; every chroma
        // sample lands in the middle of its 2 x 2 block, as the encoders mark it.
        const bool smaller = convertedWidth_ < frame.width || convertedHeight_ < frame.height;
        const int filter = (smaller ? SWS_BICUBIC : SWS_BILINEAR) | SWS_ACCURATE_RND;
        int across = 128, down = 128;
        ChromaPosition(yuv, frame.chroma_location, across, down);
        if (MakeShrinks(frame, across, down, convertedWidth_, convertedHeight_, 1, planeShrinks_)) {
            std::copy(std::begin(key), std::end(key), std::begin(planeKey_));
            RunShrinks(frame, planeShrinks_, data, stride);
            return 0;
        }
        LibavScalerPtr scaler(api_.sws_alloc_context(), LibavScalerCloser{&api_});
        if (!scaler) return Berr::OutOfMemory;
        const std::pair<const char*, int64_t> options[] = {
            {"srcw", frame.width},      {"srch", frame.height},
            {"src_format", yuv},        {"dstw", convertedWidth_},
            {"dsth", convertedHeight_}, {"dst_format", AV_PIX_FMT_YUV420P},
            {"sws_flags", filter},      {"src_h_chr_pos", across},
            {"src_v_chr_pos", down},    {"dst_h_chr_pos", 128},
            {"dst_v_chr_pos", 128}};
        for (const auto& [name, value] : options)
            if (api_.av_opt_set_int(scaler.get(), name, value, 0) < 0) return Berr::CodecFailure;
        if (api_.sws_init_context(scaler.get(), nullptr, nullptr) < 0) return Berr::CodecFailure;
        planeScaler_ = std::move(scaler);
        std::copy(std::begin(key), std::end(key), std::begin(planeKey_));
    }
    if (planeShrinks_[0]) {
        RunShrinks(frame, planeShrinks_, data, stride);
        return 0;
    }
    uint8_t* dest[4] = {data[0], data[1], data[2], nullptr};
    int destStride[4] = {stride[0], stride[1], stride[2], 0};
    if (api_.sws_scale(planeScaler_.get(), frame.data, frame.linesize, 0, frame.height, dest,
                       destStride) <= 0) {
        serial = 0;
        return Berr::CodecFailure;
    }
    return 0;
}

} // namespace libavVideo
