#include "playback/screen_recording.h"

#include "audiofile/file.h"
#include "audiofile/video.h"
#include "platform/base/berr.h"
#include "platform/base/text.h"
#include "platform/screen/presswatch.h"
#include "platform/screen/screen.h"
#include "platform/threads/threads.h"
#include "playback/deviceio.h"
#include "playback/engine_setup.h"
#include "playback/fuse.h"
#include "project/channelmap.h"
#include "project/host.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <new>

namespace {

void RemoveFile(const std::wstring& path) {
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(Text::ToUtf8(path)), ec);
}

// The writer for the recording's type: the program's, else the engine's own MP4 and WMV
// writers (a host that supplies none still records), else the fuse's road, which reports.
Bvid::VideoFile* NewRecordingWriter(const std::wstring& path) {
    const size_t dot = path.find_last_of(L'.');
    std::wstring extension = dot == std::wstring::npos ? std::wstring() : path.substr(dot);
    for (auto& c : extension)
        c = wchar_t(std::towupper(c));
    if (Bvid::VideoFile* w = Services().CreateVideoWriter(extension)) return w;
    EngineHost engine;
    if (Bvid::VideoFile* w = engine.CreateVideoWriter(extension)) return w;
    return CreateVideoWriter(path);
}

// The writer's format as the recording sets it, marked as a live capture so that the writer
// picks encoder settings that keep up with the clock. Every other question goes to the
// writer's own format.
class LiveFormat final : public Bvid::Format {
public:
    explicit LiveFormat(Bvid::Format* inner) : inner_(inner) {}
    int SetChannelMask(int mask) override { return inner_->SetChannelMask(mask); }
    int SetAudioRate(int rate) override { return inner_->SetAudioRate(rate); }
    int SetAudioBitRate(int bits) override { return inner_->SetAudioBitRate(bits); }
    int SetSize(int width, int height) override { return inner_->SetSize(width, height); }
    int SetFrameRate(double fps) override { return inner_->SetFrameRate(fps); }
    int SetVideoBitRate(int bits) override { return inner_->SetVideoBitRate(bits); }
    int Flags() const override { return inner_->Flags() | Bvid::kLiveCapture; }
    int ChannelMask() const override { return inner_->ChannelMask(); }
    int Channels() const override { return inner_->Channels(); }
    int AudioRate() const override { return inner_->AudioRate(); }
    int AudioBitRate() const override { return inner_->AudioBitRate(); }
    int Width() const override { return inner_->Width(); }
    int Height() const override { return inner_->Height(); }
    double FrameRate() const override { return inner_->FrameRate(); }
    int VideoBitRate() const override { return inner_->VideoBitRate(); }
    bool Equals(const Bvid::Format* other) const override { return inner_->Equals(other); }
    Bvid::Format* Clone() const override {
        Bvid::Format* copy = inner_->Clone();
        return copy ? new LiveFormat(copy) : nullptr;
    }
    const wchar_t* Name() const override { return inner_->Name(); }
    const wchar_t* Description() const override { return inner_->Description(); }
    const wchar_t* Extension() const override { return inner_->Extension(); }

private:
    Bbase::Owned<Bvid::Format> inner_;
};

} // namespace

ScreenRecording::ScreenRecording(FrameWritten written, Ended ended)
    : progress_(std::move(written)), ended_(std::move(ended)) {
    poll_.setInterval(50);
    QObject::connect(&poll_, &QTimer::timeout, [this] { Poll(); });
}

ScreenRecording::~ScreenRecording() {
    Stop();
    Finish();
}

ScreenRecording::Outcome ScreenRecording::Start(const ScreenRecordingSettings& settings) {
    if (running_ || !finished_) return Outcome::CannotCreate;
    Bbase::Owned<Bvid::VideoFile> writer(NewRecordingWriter(settings.path));
    if (!writer) return Outcome::NoWriter;
    Bvid::Format* own = writer->Format() ? writer->Format()->Clone() : nullptr;
    if (!own) return Outcome::CannotCreate;
    LiveFormat format(own);
    format.SetSize(settings.width, settings.height);
    format.SetFrameRate(FrameRate);
    format.SetVideoBitRate(settings.videoBitRate);
    DeviceIO* input = settings.input;
    int channels = 0;
    if (!input) {
        format.SetChannelMask(0);
    } else {
        format.SetAudioBitRate(settings.audioBitRate);
        int rate = 0, bits = 0;
        input->GetFormat(rate, channels, bits);
        format.SetAudioRate(rate);
        format.SetChannelMask(LowBitMask(channels));
        if (!input->Open(0, 500, rate, channels, bits)) return Outcome::AudioNotOpened;
    }
    const std::wstring partial = CreatePartialFile(settings.path);
    const int created = partial.empty() ? -1 : writer->Create(partial.c_str(), &format);
    if (partial.empty() || created != 0) {
        if (!partial.empty()) RemoveFile(partial);
        if (input) input->Close();
        return Outcome::CannotCreate;
    }
    writer_ = std::move(writer);
    concurrent_ = writer_->Format() && (writer_->Format()->Flags() & Bvid::kConcurrentWrites);
    input_ = input;
    channels_ = input ? channels : 0;
    path_ = settings.path;
    partial_ = partial;
    width_ = settings.width;
    height_ = settings.height;
    stopAfter_ = settings.stopAfterSeconds;
    outcome_ = Outcome::Recorded;
    shownFrames_ = 0;
    {
        const std::lock_guard hold(lock_);
        queue_.clear();
        free_.clear();
        jobs_.assign(kComposers, Job{});
        composersReady_ = 0;
        stopGrab_ = grabDone_ = stopEncode_ = stopComposers_ = false;
        failure_ = Outcome::Recorded;
        compose_ = settings.compose;
        area_ = settings.area;
        areaChanged_ = true;
        newest_ = QImage();
        wantPicture_ = newestFresh_ = false;
        lastWritten_ = 0;
    }
    framesEnded_.store(false);
    written_.store(0);
    dropped_.store(0);
    running_ = true;
    finished_ = false;
    started_ = Threads::TickCountMs();
    // The sound thread starts the input now; the first frame releases it.
    audio_ = std::make_unique<ScreenAudio>(*writer_, input_);
    presses_ = std::make_unique<Desktop::PressWatch>();
    grabber_ = std::thread([this] { GrabLoop(); });
    encoder_ = std::thread([this] { EncodeLoop(); });
    poll_.start();
    return Outcome::Recorded;
}

void ScreenRecording::SetComposeSettings(const ComposeSettings& settings) {
    const std::lock_guard hold(lock_);
    compose_ = settings;
}

void ScreenRecording::SetCaptureRect(const Desktop::Rect& rect) {
    const std::lock_guard hold(lock_);
    if (area_ == rect) return;
    area_ = rect;
    areaChanged_ = true;
}

bool ScreenRecording::TakePicture(QImage& picture) {
    const std::lock_guard hold(lock_);
    // The grab thread lends its next frame when asked and composes into no picture lent; the
    // frame is copied into the caller's picture (remade only when its size differs), so no
    // frame's memory is ever shared, which would cost a fresh copy when it is composed again.
    wantPicture_ = true;
    if (!newestFresh_) return false;
    if (picture.size() != newest_.size() || picture.format() != newest_.format())
        picture = QImage(newest_.size(), newest_.format());
    if (!picture.isNull()) {
        const size_t row = size_t(newest_.width()) * 4;
        for (int y = 0; y < newest_.height(); ++y)
            std::memcpy(picture.scanLine(y), newest_.constScanLine(y), row);
    }
    newest_ = QImage();
    newestFresh_ = false;
    return !picture.isNull();
}

void ScreenRecording::Fail(Outcome failure) {
    {
        const std::lock_guard hold(lock_);
        if (failure_ == Outcome::Recorded) failure_ = failure;
        stopGrab_ = stopEncode_ = true;
    }
    wake_.notify_all();
}

void ScreenRecording::GrabLoop() {
    using Clock = std::chrono::steady_clock;
    const auto ring = std::make_shared<ClickRing>();
    try {
        {
            // The pictures' pages are faulted in when first drawn (costly, and more so in a
            // virtual machine), and each composer's first grab attaches its capture's shared
            // memory: all of it happens here, before the clock starts, so that no slot is lost
            // to it.
            std::vector<QImage> pool;
            for (int i = 0; i < kPictures; ++i) {
                QImage picture(width_, height_, QImage::Format_ARGB32_Premultiplied);
                if (picture.isNull()) throw std::bad_alloc();
                picture.fill(0xFF000000u);
                pool.push_back(std::move(picture));
            }
            std::unique_lock hold(lock_);
            free_ = std::move(pool);
            areaChanged_ = false;
        }
        for (int i = 0; i < kComposers; ++i)
            composers_.emplace_back([this, i, ring] { ComposeLoop(i, ring); });
        {
            // The composers ready, and the first frame waits (a little) for the sound to flow,
            // so the file's sound begins with its first picture.
            std::unique_lock hold(lock_);
            wake_.wait(hold, [this] { return stopGrab_ || composersReady_ >= kComposers; });
            while (!stopGrab_ && input_ && !audio_->Flowing() &&
                   Threads::TickCountMs() - started_ < kSoundWaitMs)
                wake_.wait_for(hold, std::chrono::milliseconds(5));
        }
        Clock::time_point start;
        int64_t startMs = 0;
        int64_t lastSlot = -1;
        for (;;) {
            ComposeSettings settings;
            Desktop::Rect area;
            QImage picture;
            int composer = -1;
            {
                std::unique_lock hold(lock_);
                if (lastSlot >= 0) {
                    // The next frame is due at the start of the next nominal slot.
                    const auto due =
                        start +
                        std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(double(lastSlot + 1) / FrameRate));
                    wake_.wait_until(hold, due, [this] { return stopGrab_; });
                }
                // A recording stopped before its first frame still gets that frame, so that
                // its file is never without a picture.
                if (stopGrab_ && (lastSlot >= 0 || failure_ != Outcome::Recorded)) break;
                settings = compose_;
                area = area_;
                for (int i = 0; i < kComposers && composer < 0; ++i)
                    if (!jobs_[size_t(i)].frame) composer = i;
                // A free picture not lent to the dialog.
                const auto lent = [this](const QImage& p) {
                    return !newest_.isNull() && p.constBits() == newest_.constBits();
                };
                if (const auto it = std::find_if_not(free_.begin(), free_.end(), lent);
                    composer >= 0 && it != free_.end()) {
                    picture = std::move(*it);
                    free_.erase(it);
                }
            }
            const auto now = Clock::now();
            if (lastSlot < 0) {
                start = now;
                startMs = Threads::TickCountMs();
                audio_->Release();
            }
            const double elapsed = std::chrono::duration<double>(now - start).count();
            const int64_t slot = std::max<int64_t>(lastSlot + 1, std::llround(elapsed * FrameRate));
            // Slots the clock thread came too late for.
            if (slot > lastSlot + 1) dropped_.fetch_add(int(slot - lastSlot - 1));
            lastSlot = slot;
            const double seconds = double(slot) / FrameRate;
            if (picture.isNull()) {
                // Every composer is busy or every picture waits for the encoder: this slot
                // goes without a frame.
                dropped_.fetch_add(1);
            } else {
                Job job;
                const Desktop::Presses pressed = presses_ ? presses_->Take() : Desktop::Presses{};
                job.buttons = (presses_ ? presses_->Held() : 0) | pressed.buttons;
                job.pressed = pressed.buttons != 0;
                job.at = QPoint(pressed.x, pressed.y);
                job.settings = settings;
                job.area = area;
                job.nowMs = startMs + int64_t(std::llround(seconds * 1000.0));
                {
                    const std::lock_guard hold(lock_);
                    queue_.push_back({std::move(picture), seconds, false});
                    job.frame = &queue_.back();
                    jobs_[size_t(composer)] = job;
                }
                wake_.notify_all();
            }
            if (stopAfter_ > 0 && seconds >= stopAfter_) break;
        }
    } catch (...) {
        Fail(Outcome::WriteFailed);
    }
    {
        // The slots handed out are composed before the composers end.
        const std::lock_guard hold(lock_);
        stopComposers_ = true;
    }
    wake_.notify_all();
    for (std::thread& composer : composers_)
        composer.join();
    composers_.clear();
    // The sound ends with the last picture, not when the encoder has caught up with the queue
    // (or the owner has finished).
    audio_->Terminate();
    {
        const std::lock_guard hold(lock_);
        grabDone_ = true;
    }
    wake_.notify_all();
}

void ScreenRecording::ComposeLoop(int index, const std::shared_ptr<ClickRing>& ring) {
    const size_t me = size_t(index);
    try {
        ScreenComposer composer;
        composer.ShareRing(ring);
        {
            Desktop::Rect area;
            {
                const std::lock_guard hold(lock_);
                area = area_;
            }
            composer.SetCaptureRect(area);
            {
                // One whole composition, so that the first grab (which attaches the capture's
                // shared memory) and the drawing's first-use costs come before the clock too.
                QImage first(width_, height_, QImage::Format_ARGB32_Premultiplied);
                ComposeSettings settings;
                {
                    const std::lock_guard hold(lock_);
                    settings = compose_;
                }
                if (!first.isNull()) composer.Compose(first, settings, 0, Threads::TickCountMs());
            }
        }
        {
            const std::lock_guard hold(lock_);
            ++composersReady_;
        }
        wake_.notify_all();
        for (;;) {
            Job job;
            {
                std::unique_lock hold(lock_);
                wake_.wait(hold, [&] { return stopComposers_ || jobs_[me].frame; });
                if (!jobs_[me].frame) break;
                job = jobs_[me];
            }
            composer.SetCaptureRect(job.area);
            composer.Compose(job.frame->picture, job.settings, job.buttons, job.nowMs,
                             job.pressed ? &job.at : nullptr);
            {
                const std::lock_guard hold(lock_);
                job.frame->ready = true;
                if (wantPicture_) {
                    newest_ = job.frame->picture;
                    newestFresh_ = true;
                    wantPicture_ = false;
                }
                jobs_[me] = Job{};
            }
            wake_.notify_all();
        }
    } catch (...) {
        {
            const std::lock_guard hold(lock_);
            ++composersReady_;
            jobs_[me] = Job{};
        }
        Fail(Outcome::WriteFailed);
    }
}

void ScreenRecording::EncodeLoop() {
    for (;;) {
        Queued next;
        {
            std::unique_lock hold(lock_);
            wake_.wait(hold, [this] {
                return stopEncode_ || (!queue_.empty() && queue_.front().ready) || grabDone_;
            });
            if (stopEncode_ || queue_.empty() || !queue_.front().ready) break;
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            // The writer only reads the pixels.
            Bvid::Frame frame{
                int(next.picture.bytesPerLine()),
                const_cast<uint32_t*>(reinterpret_cast<const uint32_t*>(next.picture.constBits()))};
            int written;
            if (concurrent_) {
                // The writer encodes sound and pictures side by side: the sound thread never
                // waits for a picture's encoding.
                written = writer_->WriteFrame(&frame, next.seconds);
                CSLock guard(audio_->Lock());
                audio_->SetTargetTime(next.seconds);
            } else {
                CSLock guard(audio_->Lock());
                written = writer_->WriteFrame(&frame, next.seconds);
                audio_->SetTargetTime(next.seconds);
            }
            if (written != 0) {
                Fail(Outcome::WriteFailed);
                break;
            }
            written_.fetch_add(1);
            if (input_) {
                int status;
                {
                    CSLock guard(audio_->Lock());
                    status = audio_->Status();
                }
                if (status != 0) {
                    Fail(Outcome::AudioFailed);
                    break;
                }
            }
        } catch (...) {
            Fail(Outcome::WriteFailed);
            break;
        }
        {
            const std::lock_guard hold(lock_);
            lastWritten_ = next.seconds;
            free_.push_back(std::move(next.picture));
        }
        wake_.notify_all();
    }
    framesEnded_.store(true);
}

void ScreenRecording::Poll() {
    if (!running_) return;
    if (const int frames = FramesWritten(); frames != shownFrames_) {
        shownFrames_ = frames;
        double seconds;
        {
            const std::lock_guard hold(lock_);
            seconds = lastWritten_;
        }
        if (progress_) progress_(seconds);
    }
    if (framesEnded_.load()) {
        Outcome failure;
        {
            const std::lock_guard hold(lock_);
            failure = failure_;
        }
        EndLoop(failure, true);
    }
}

const float* ScreenRecording::TakePeaks(int& channels) {
    channels = std::min(channels_, int(ScreenAudio::Channels));
    if (!audio_ || !input_) return noPeaks_;
    CSLock guard(audio_->Lock());
    return audio_->TakePeaks();
}

void ScreenRecording::EndLoop(Outcome failure, bool notify) {
    if (!running_) return;
    running_ = false;
    poll_.stop();
    {
        const std::lock_guard hold(lock_);
        stopGrab_ = true;
    }
    wake_.notify_all();
    if (outcome_ == Outcome::Recorded) outcome_ = failure;
    // From the event loop, after this turn's own work: the owner may then finish and free the
    // recording (a recording freed before then is not called).
    if (notify && ended_)
        QTimer::singleShot(0, QCoreApplication::instance(),
                           [this, alive = std::weak_ptr<char>(alive_)] {
                               if (!alive.expired()) ended_();
                           });
}

void ScreenRecording::JoinThreads() {
    {
        const std::lock_guard hold(lock_);
        stopGrab_ = true;
    }
    wake_.notify_all();
    if (grabber_.joinable()) grabber_.join();
    if (encoder_.joinable()) encoder_.join();
}

void ScreenRecording::Stop() {
    EndLoop(Outcome::Recorded, false);
}

ScreenRecording::Outcome ScreenRecording::Finish() {
    if (finished_) return outcome_;
    Stop();
    JoinThreads();
    finished_ = true;
    {
        // A frame that failed while the queue drained.
        const std::lock_guard hold(lock_);
        if (outcome_ == Outcome::Recorded) outcome_ = failure_;
        queue_.clear();
        free_.clear();
        newest_ = QImage();
    }
    presses_.reset();
    if (audio_) {
        audio_->Finish();
        audio_.reset();
    }
    if (input_) {
        input_->Stop();
        input_->Close();
        input_ = nullptr;
    }
    const int closed = writer_ ? writer_->CloseWrite() : int(Berr::NotOpen);
    writer_.reset();
    if (outcome_ != Outcome::Recorded || closed != 0) {
        RemoveFile(partial_);
        if (outcome_ == Outcome::Recorded) outcome_ = Outcome::WriteFailed;
        return outcome_;
    }
    if (!ReplaceWithPartialFile(partial_, path_)) outcome_ = Outcome::NotReplaced;
    return outcome_;
}
