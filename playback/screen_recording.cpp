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
#include <cmath>
#include <cwctype>
#include <filesystem>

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

ScreenRecording::ScreenRecording(Composer composer, FrameWritten written, Ended ended)
    : composer_(std::move(composer)), written_(std::move(written)), ended_(std::move(ended)) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Frame(); });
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
    if (partial.empty() || writer->Create(partial.c_str(), &format) != 0) {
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
    outcome_ = Outcome::Recorded;
    frames_ = 0;
    start_ = 0;
    lastSlot_ = -1;
    running_ = true;
    finished_ = false;
    started_ = Threads::TickCountMs();
    // The sound thread starts the input now; the first frame releases it.
    audio_ = std::make_unique<ScreenAudio>(*writer_, input_);
    presses_ = std::make_unique<Desktop::PressWatch>();
    timer_.start(0);
    return Outcome::Recorded;
}

void ScreenRecording::ScheduleNext() {
    // The next frame is due at the start of the next nominal slot.
    const int64_t now = Threads::TickCountMs() - start_;
    const int64_t due = ((lastSlot_ + 1) * 1000 - 500) / int64_t(FrameRate) + 1;
    timer_.start(int(std::clamp<int64_t>(due - now, 0, 1000)));
}

void ScreenRecording::Frame() {
    if (!running_) return;
    // The first frame waits (a little) for the sound to flow, so the file's sound begins with
    // its first picture.
    if (frames_ == 0 && input_ && !audio_->Flowing() &&
        Threads::TickCountMs() - started_ < kSoundWaitMs) {
        timer_.start(5);
        return;
    }
    try {
        const int buttons = Desktop::PointerButtons() | (presses_ ? presses_->Take() : 0);
        const QImage* picture = composer_(buttons);
        if (frames_ == 0) {
            start_ = Threads::TickCountMs();
            audio_->Release();
        }
        if (!picture || picture->isNull()) {
            EndLoop(Outcome::WriteFailed, true);
            return;
        }
        const double elapsed = double(Threads::TickCountMs() - start_) * 0.001;
        lastSlot_ = std::max<int64_t>(lastSlot_ + 1, std::llround(elapsed * FrameRate));
        // The writer only reads the pixels.
        Bvid::Frame frame{
            int(picture->bytesPerLine()),
            const_cast<uint32_t*>(reinterpret_cast<const uint32_t*>(picture->bits()))};
        int written;
        if (concurrent_) {
            // The writer encodes sound and pictures side by side: the sound thread never
            // waits for a picture's encoding.
            written = writer_->WriteFrame(&frame, elapsed);
            CSLock guard(audio_->Lock());
            audio_->SetTargetTime(elapsed);
        } else {
            CSLock guard(audio_->Lock());
            written = writer_->WriteFrame(&frame, elapsed);
            audio_->SetTargetTime(elapsed);
        }
        if (written != 0) {
            EndLoop(Outcome::WriteFailed, true);
            return;
        }
        ++frames_;
        if (input_) {
            int status;
            {
                CSLock guard(audio_->Lock());
                status = audio_->Status();
            }
            if (status != 0) {
                EndLoop(Outcome::AudioFailed, true);
                return;
            }
        }
        if (written_) written_(elapsed);
        if (StopAfterSeconds > 0 && elapsed >= StopAfterSeconds) {
            EndLoop(Outcome::Recorded, true);
            return;
        }
        ScheduleNext();
    } catch (...) {
        EndLoop(Outcome::WriteFailed, true);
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
    timer_.stop();
    if (outcome_ == Outcome::Recorded) outcome_ = failure;
    // From the event loop, after the frame's own work: the owner may then finish and free the
    // recording (a recording freed before then is not called).
    if (notify && ended_)
        QTimer::singleShot(0, QCoreApplication::instance(),
                           [this, alive = std::weak_ptr<char>(alive_)] {
                               if (!alive.expired()) ended_();
                           });
}

void ScreenRecording::Stop() {
    EndLoop(Outcome::Recorded, false);
}

ScreenRecording::Outcome ScreenRecording::Finish() {
    if (finished_) return outcome_;
    Stop();
    finished_ = true;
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
