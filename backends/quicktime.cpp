// qtplug: the movie reader over the FFmpeg video reader.
#include "backends/quicktime.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "platform/base/berr.h"

Bvid::Format* QTFormat::Clone() const {
    return new (std::nothrow) QTFormat(*this);
}

qtplug* qtplug::Create() {
    std::unique_ptr<libavVideo::File> reader(libavVideo::File::Create());
    if (!reader) return nullptr;
    return new (std::nothrow) qtplug(LibavVideo(), std::move(reader));
}

qtplug::qtplug(const LibavApi& api, std::unique_ptr<libavVideo::File> reader)
    : api_(api), reader_(std::move(reader)) {}

qtplug::~qtplug() {
    if (open_) Close();
}

int qtplug::Open(const wchar_t* path, int) {
    if (!path || !*path) return Berr::NotFound;
    if (open_) return Berr::NotOpen;
    double fps = 0;
    const int measured = Berr::Guard([&] {
        LibavInputPtr input;
        try {
            input = OpenLibavInput(api_, path);
        } catch (const Berr::Exception& e) {
            throw Berr::Exception(e.Code() == Berr::NotFound ? Berr::NoReader : e.Code());
        }
        const int stream =
            api_.av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        // No picture (a sound-only movie): the movie has an empty box.
        if (stream < 0) throw Berr::Exception(Berr::NotFound);
        const AVStream* video = input->streams[stream];
        const double base = av_q2d(video->time_base);
        const int64_t start = LibavTimeOr(video->start_time, 0);
        // The rate is measured over the movie's first hundred picture samples in display
        // order. Packets come in decode order: with reordered pictures (B-frames) the first
        // hundred packets hold some pictures shown after the hundredth and lack some shown
        // before it. A picture is decoded at most a reorder window ahead of its display, so
        // reading that many packets more brings in every one of the first hundred.
        constexpr size_t kSamples = 100;
        const size_t window = size_t(std::clamp(video->codecpar->video_delay, 0, 16)) + 16;
        LibavPacketPtr packet(api_.av_packet_alloc(), LibavPacketCloser{&api_});
        if (!packet) throw Berr::Exception(Berr::OutOfMemory);
        std::vector<double> times;
        while (times.size() < kSamples + window &&
               api_.av_read_frame(input.get(), packet.get()) >= 0) {
            if (packet->stream_index == stream && packet->pts != AV_NOPTS_VALUE)
                times.push_back(double(packet->pts - start) * base);
            api_.av_packet_unref(packet.get());
        }
        std::sort(times.begin(), times.end());
        if (times.size() > kSamples) times.resize(kSamples);
        if (times.size() > 1 && times.back() > 0) fps = double(times.size() - 1) / times.back();
        return 0;
    });
    if (measured != 0) return measured;
    const int opened = reader_->Open(path, 0);
    if (opened != 0) return opened == Berr::NoReader ? int(Berr::NotFound) : opened;
    const Bvid::Format* found = reader_->Format();
    if (found->Width() < 1 || found->Height() < 1) {
        reader_->Close();
        return Berr::NotFound;
    }
    format_ = QTFormat();
    format_.SetSize(found->Width(), found->Height());
    // Fewer than two samples give no spacing to measure: such a movie runs at 30 frames a
    // second, whatever rate its stream states.
    if (!(fps > 0)) fps = 30.0;
    format_.SetFrameRate(fps);
    duration_ = reader_->Duration();
    // The first sample of the movie, wherever it starts.
    next_ = SampleShownAt(0);
    if (next_ < 0) {
        reader_->Close();
        return Berr::NotFound;
    }
    open_ = true;
    return 0;
}

double qtplug::SampleShownAt(double seconds) {
    double shown = -1, following = -1;
    if (reader_->Seek(seconds) != 0 || reader_->PictureTimes(shown, following) != 0) return -1;
    return shown;
}

int qtplug::ReadFrame(Bvid::Frame* frame) {
    if (!open_) return Berr::NotOpen;
    if (!frame || !frame->pixels) return Berr::BadFormat;
    if (reader_->Seek(next_) != 0) return Berr::SeekError;
    // The reader copies the rows at the frame's own stride.
    if (reader_->ReadFrame(frame) != 0) return Berr::ReadError;
    // On to the movie's own next sample, wherever it lies.
    double shown = -1, following = -1;
    if (reader_->PictureTimes(shown, following) != 0 || following < 0 || following >= duration_)
        return Berr::ReadError;
    next_ = following;
    return 0;
}

int qtplug::Seek(double seconds) {
    if (!open_) return Berr::NotOpen;
    if (seconds < 0 || seconds > duration_) return Berr::SeekError;
    // The sample shown at that time: the last one that starts at or before it (the first one
    // before any starts).
    const double sample = SampleShownAt(std::min(seconds, std::nextafter(duration_, 0.0)));
    if (sample < 0) return Berr::SeekError;
    next_ = sample;
    return 0;
}

int qtplug::Close() {
    if (!open_) return Berr::NotOpen;
    reader_->Close();
    open_ = false;
    duration_ = 0;
    return 0;
}

bool qtplug::HasAudio() const {
    return open_ && reader_->HasAudio();
}
