// WindowsMedia and WMVFile: reading through the FFmpeg video reader, writing through the
// media sink.
#include "backends/media_video.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <new>

#include "audiofile/samples.h"
#include "platform/base/berr.h"
#include "platform/cmaccel/yuv.h"

namespace {

// A live capture (Bvid::kLiveCapture) is encoded as screen recorders encode: a fast x264 preset
// that keeps up with 1080p at 30 frames a second on one or two cores. No tune is set: the
// preset alone keeps up, and the bit rate stays the user's.
constexpr const char* kLivePreset = "veryfast";
constexpr const char* kLiveTune = nullptr;
// A live capture's encoder threads: at this preset four keep up with 1080p at 30 frames a second
// several times over. Each thread holds frames of its own in flight, whose memory is first
// touched while the recording's clock already runs, so the machine's own count (one and a half
// threads a core) only costs memory, and start-up time on a busy machine.
constexpr int kLiveThreads = 4;

} // namespace

// ---- WindowsMediaFormat

bool WindowsMediaFormat::IsMp4() const noexcept {
    return name_ && std::wcscmp(name_, Mp4Name) == 0;
}
bool WindowsMediaFormat::IsWmv() const noexcept {
    return name_ && std::wcscmp(name_, WmvName) == 0;
}

int WindowsMediaFormat::SetChannelMask(int mask) {
    if (IsMp4() && mask > 3) return Berr::NotSupported;
    // The WMA encoder takes mono or stereo: more channels reach it through the channel
    // mapping, as for every two-channel target.
    if (IsWmv() && std::popcount(unsigned(mask)) > 2) return Berr::NotSupported;
    if (std::popcount(unsigned(mask)) > 8) return Berr::NotSupported;
    channelMask_ = mask;
    channels_ = std::popcount(unsigned(mask));
    return 0;
}

int WindowsMediaFormat::SetAudioRate(int rate) {
    if (IsMp4() && rate != 44100 && rate != 48000) return Berr::NotSupported;
    // The WMA encoder refuses rates above 48 kHz.
    if (IsWmv() && (rate <= 0 || rate > 48000)) return Berr::NotSupported;
    rate_ = rate;
    return 0;
}

int WindowsMediaFormat::SetAudioBitRate(int bits) {
    if (IsMp4() && bits != 96000 && bits != 128000 && bits != 160000 && bits != 192000)
        return Berr::NotSupported;
    // The WMA encoder refuses bit rates below 24 kbps.
    if (IsWmv() && bits < 24000) return Berr::NotSupported;
    audioBitRate_ = bits;
    return 0;
}

Bvid::Format* WindowsMediaFormat::Clone() const {
    return new (std::nothrow) WindowsMediaFormat(*this);
}

const wchar_t* WindowsMediaFormat::Extension() const {
    return IsMp4() ? L"m4a" : L"wmv";
}

// ---- WindowsMedia

WindowsMedia* WindowsMedia::Create() {
    std::unique_ptr<libavVideo::File> reader(libavVideo::File::Create());
    if (!reader) return nullptr;
    return new (std::nothrow)
        WindowsMedia(LibavVideo(), std::move(reader), WindowsMediaFormat::Mp4Name);
}

WMVFile* WMVFile::Create() {
    std::unique_ptr<libavVideo::File> reader(libavVideo::File::Create());
    if (!reader) return nullptr;
    return new (std::nothrow) WMVFile(LibavVideo(), std::move(reader), WindowsMediaFormat::WmvName);
}

WindowsMedia::WindowsMedia(const LibavApi& api, std::unique_ptr<libavVideo::File> reader,
                           const wchar_t* name)
    : api_(api), reader_(std::move(reader)), input_(name), output_(name) {}

WindowsMedia::~WindowsMedia() {
    Close();
    if (sink_) CloseWrite();
}

int64_t WindowsMedia::SampleBytes(int conversion, int width, int height) {
    if (conversion == 1) return MediaSink::Iyuv420Bytes(width, height);
    return int64_t(width) * height * 4;
}

int WindowsMedia::Open(const wchar_t* path, int flags) {
    if (open_) Close();
    if (!path) return Berr::NotFound;
    const int result = reader_->Open(path, flags);
    if (result != 0) return result;
    const int found = Berr::Guard([&] {
        const Bvid::Format* found = reader_->Format();
        input_ = WindowsMediaFormat(L"");
        input_.SetSize(found->Width(), found->Height());
        input_.SetFrameRate(found->FrameRate());
        // The codec and bit rate of the first video stream name the format.
        LibavInputPtr probe = OpenLibavInput(api_, path);
        const int stream =
            api_.av_find_best_stream(probe.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (stream >= 0) {
            const AVCodecParameters* par = probe->streams[stream]->codecpar;
            input_.SetVideoBitRate(int(std::min<int64_t>(par->bit_rate, INT32_MAX)));
            if (par->codec_id == AV_CODEC_ID_H264) input_.SetName(WindowsMediaFormat::Mp4Name);
            input_.interlaced =
                par->field_order != AV_FIELD_PROGRESSIVE && par->field_order != AV_FIELD_UNKNOWN;
        }
        if (input_.Width() < 1 || input_.Height() < 1 || input_.FrameRate() < 0)
            throw Berr::Exception(Berr::BadFormat);
        position_ = 0;
        readerAt_ = 0;
        open_ = true;
        return 0;
    });
    if (found != 0) reader_->Close();
    return found;
}

int WindowsMedia::ReadFrame(Bvid::Frame* frame) {
    if (!open_) return Berr::NotOpen;
    if (!frame || !frame->pixels) return Berr::BadFormat;
    // The reader is moved only when the wanted time differs from where it was sent.
    int result = 0;
    if (position_ != readerAt_) result = reader_->Seek(position_);
    if (result == 0) {
        readerAt_ = position_;
        result = reader_->ReadFrame(frame);
    }
    if (result != 0) {
        // At the file's end the stream has ended.
        if (result == Berr::ReadError && reader_->PastEnd()) return Berr::NoAudio;
        return result == Berr::SeekError ? int(Berr::ReadError) : result;
    }
    position_ += 1.0 / input_.FrameRate();
    return 0;
}

void WindowsMedia::KeepDecoded() noexcept {
    reader_->KeepDecoded();
}

void WindowsMedia::SetForEncoder(bool encoder) noexcept {
    if (reader_) reader_->SetForEncoder(encoder);
}

int WindowsMedia::ReadPlanes(uint8_t* const data[3], const int stride[3], uint64_t held,
                             uint64_t& serial) {
    if (!open_) return Berr::NotOpen;
    int result = 0;
    if (position_ != readerAt_) result = reader_->Seek(position_);
    if (result == 0) {
        readerAt_ = position_;
        result = reader_->ReadPlanes(data, stride, held, serial);
    }
    if (result != 0) {
        if (result == Berr::ReadError && reader_->PastEnd()) return Berr::NoAudio;
        return result == Berr::SeekError ? int(Berr::ReadError) : result;
    }
    position_ += 1.0 / input_.FrameRate();
    return 0;
}

int WindowsMedia::Seek(double seconds) {
    if (!open_) return Berr::NotOpen;
    position_ = seconds < 0 ? 0 : seconds;
    const int result = reader_->Seek(position_);
    readerAt_ = result == 0 ? position_ : -1;
    return result;
}

int WindowsMedia::Close() {
    if (open_) reader_->Close();
    open_ = false;
    position_ = 0;
    return 0;
}

bool WindowsMedia::HasAudio() const {
    return open_ && reader_->HasAudio();
}

double WindowsMedia::Duration() const {
    return open_ ? reader_->Duration() : 0.0;
}

Bvid::Format* WindowsMedia::Format() {
    return sink_ ? &output_ : &input_;
}

int WindowsMedia::SetPictureSize(int width, int height) {
    if (sink_) return Berr::NotSupported;
    if (!open_) return Berr::NotOpen;
    const int result = reader_->SetPictureSize(width, height);
    if (result == 0) input_.SetSize(reader_->Format()->Width(), reader_->Format()->Height());
    return result;
}

int WindowsMedia::Create(const wchar_t* path, const Bvid::Format* format) {
    if (sink_) return Berr::NotOpen;
    if (!path || !format || !format->Name()) return Berr::BadFormat;
    WindowsMediaFormat out(format->Name());
    if (!out.IsMp4() && !out.IsWmv()) return Berr::BadFormat;
    out.SetName(std::wcscmp(format->Name(), WindowsMediaFormat::Mp4Name) == 0
                    ? WindowsMediaFormat::Mp4Name
                    : WindowsMediaFormat::WmvName);
    // The setters' answers are not checked: the caller probed them on its clone.
    out.SetChannelMask(format->ChannelMask());
    out.SetAudioRate(format->AudioRate());
    out.SetAudioBitRate(format->AudioBitRate());
    // 4:2:0 pictures need even sides.
    out.SetSize(format->Width() & ~1, format->Height() & ~1);
    out.SetFrameRate(format->FrameRate());
    out.SetVideoBitRate(format->VideoBitRate());
    if (out.Width() < 2 || out.Height() < 2 || !(out.FrameRate() > 0)) return Berr::BadFormat;
    const bool mp4 = out.IsMp4();
    const bool live = (format->Flags() & Bvid::kLiveCapture) != 0;
    auto sink = std::unique_ptr<MediaSink::Writer>(new (std::nothrow) MediaSink::Writer(api_));
    if (!sink) return Berr::OutOfMemory;
    const int result = Berr::Guard([&] {
        sink->Open(path, mp4 ? "mp4" : "asf");
        MediaSink::VideoStream video;
        video.codec = mp4 ? AV_CODEC_ID_H264 : AV_CODEC_ID_WMV2;
        video.encoder = mp4 ? "libx264" : "wmv2";
        video.profile = mp4 ? "main" : nullptr;
        if (mp4 && live) {
            video.preset = kLivePreset;
            video.tune = kLiveTune;
            video.threads = kLiveThreads;
        }
        video.width = out.Width();
        video.height = out.Height();
        video.frameRate = MediaSink::FrameRateRatio(out.FrameRate());
        video.bitRate = out.VideoBitRate();
        sink->AddVideo(video);
        if (out.Channels() > 0) {
            MediaSink::AudioStream audio;
            audio.codec = mp4 ? AV_CODEC_ID_AAC : AV_CODEC_ID_WMAV2;
            audio.encoder = mp4 ? "aac" : "wmav2";
            audio.rate = out.AudioRate();
            audio.channels = out.Channels();
            audio.bitRate = out.AudioBitRate();
            sink->AddAudio(audio);
        }
        sink->Begin();
        return 0;
    });
    if (result != 0) return result;
    // The container's encoders take planar 4:2:0; WMV pictures would be handed over as they
    // are, but the sink wants 4:2:0 for both, so both convert here.
    conversion_ = mp4 ? 1 : 3;
    out.SetFlags(Bvid::kConcurrentWrites);
    output_ = out;
    sink_ = std::move(sink);
    audioWritten_ = 0;
    videoWritten_ = 0;
    return 0;
}

int WindowsMedia::WriteAudio(const float* buffer, int frames) {
    if (!sink_) return Berr::NotOpen;
    if (output_.Channels() <= 0 || !sink_->HasAudio()) return 0;
    if (!buffer || frames <= 0) return 0;
    return Berr::Guard([&] {
        MediaSink::WriteFloatSound(*sink_, buffer, frames, output_.Channels(), sound_,
                                   audioWritten_);
        return 0;
    });
}

int64_t WindowsMedia::NextPictureTicks(double seconds) {
    const double when = seconds < 0 ? double(videoWritten_) / output_.FrameRate() : seconds;
    ++videoWritten_;
    return int64_t(std::trunc(when * 10000000.0 + 0.5));
}

int WindowsMedia::WriteFrame(const Bvid::Frame* frame, double seconds) {
    if (!sink_) return Berr::NotOpen;
    const int width = output_.Width();
    const int height = output_.Height();
    if (!frame || !frame->pixels || frame->stride < width * 4) return Berr::BadFormat;
    return Berr::Guard([&] {
        const int64_t ticks = NextPictureTicks(seconds);
        // Converted straight into the sink's picture, which the encoder takes as it is.
        MediaSink::WriteOrFail([&] {
            const MediaSink::Writer::Planes planes = sink_->PicturePlanes();
            Accel::BgraToYuv420Fitted(
                reinterpret_cast<const uint8_t*>(frame->pixels), frame->stride, planes.data[0],
                planes.stride[0], planes.data[1], planes.data[2], planes.stride[1], width, height);
            sink_->SendPicture(ticks);
        });
        return 0;
    });
}

namespace {

// Planes of a picture width pixels wide: all three there, each row long enough.
bool WholePlanes(const Bvid::Planes* given, int width) {
    return given && given->data[0] && given->data[1] && given->data[2] &&
           given->stride[0] >= width && given->stride[1] >= (width + 1) / 2 &&
           given->stride[2] >= (width + 1) / 2;
}

} // namespace

int WindowsMedia::WriteSharedPlanes(const Bvid::Planes* given, std::shared_ptr<const void> keeper,
                                    double seconds) {
    if (!sink_) return Berr::NotOpen;
    if (!WholePlanes(given, output_.Width())) return Berr::BadFormat;
    return Berr::Guard([&] {
        const int64_t ticks = NextPictureTicks(seconds);
        MediaSink::WriteOrFail(
            [&] { sink_->SendPlanes(given->data, given->stride, std::move(keeper), ticks); });
        return 0;
    });
}

int WindowsMedia::WritePlanes(const Bvid::Planes* given, double seconds) {
    if (!sink_) return Berr::NotOpen;
    const int width = output_.Width();
    const int height = output_.Height();
    if (!WholePlanes(given, width)) return Berr::BadFormat;
    return Berr::Guard([&] {
        const int64_t ticks = NextPictureTicks(seconds);
        MediaSink::WriteOrFail([&] {
            const MediaSink::Writer::Planes planes = sink_->PicturePlanes();
            for (int plane = 0; plane < 3; ++plane) {
                const int across = plane ? (width + 1) / 2 : width;
                const int rows = plane ? (height + 1) / 2 : height;
                for (int row = 0; row < rows; ++row)
                    std::memcpy(planes.data[plane] + ptrdiff_t(row) * planes.stride[plane],
                                given->data[plane] + ptrdiff_t(row) * given->stride[plane],
                                size_t(across));
            }
            sink_->SendPicture(ticks);
        });
        return 0;
    });
}

int WindowsMedia::CloseWrite() {
    if (!sink_) return Berr::NotOpen;
    std::unique_ptr<MediaSink::Writer> sink = std::move(sink_);
    return sink->Finish() == 0 ? 0 : int(Berr::CloseFailed);
}
