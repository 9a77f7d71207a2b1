#include "playback/videofuse.h"

#include "audiofile/video.h"
#include "backends/media_video.h"
#include "platform/cmaccel/yuv.h"
#include "platform/threads/threads.h"
#include "playback/fuse.h"
#include "playback/render.h"

#include <QImage>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr int kSoundBlock = 1280;
// Composed pictures in the hand-off: one being written, one waiting, one being composed.
constexpr int kPictureSlots = 3;
// How far the sound may run ahead of the pictures written.
constexpr double kSoundLeadSeconds = 1.0;
// How often a stage that waits lets the progress window run.
constexpr auto kProgressPoll = std::chrono::milliseconds(40);

const wchar_t* const kNoMemory = L"Insufficient memory to process video.";

struct Picture {
    QImage image;
    std::shared_ptr<const PlanePicture> planes; // held until written
    bool asPlanes = false;                      // the picture is `planes` (image is not used)
    bool blank = false;  // plain black: the run's black picture is written instead
    int64_t reaches = 0; // samples of the range covered once it is written
};

// What the stages share; every member under `lock`.
struct Stages {
    std::mutex lock;
    std::condition_variable changed;
    bool stop = false;    // a failure or Cancel: every stage ends
    std::wstring error;   // the first failure
    int64_t sound = 0;    // samples written
    int64_t pictures = 0; // samples covered by the pictures written
    bool soundEnded = true;
    bool composingEnded = false; // no more pictures will be queued
    bool picturesEnded = false;  // the encoder has stopped
    std::deque<Picture*> queued; // composed, in order
    std::vector<Picture*> spare;
    std::unique_ptr<QImage> black; // made before the first blank picture is queued
    // The same black as planes, for a writer that takes them: converted once, written for
    // every blank picture.
    std::shared_ptr<const PlanePicture> blackPlanes;

    void Fail(const wchar_t* why) {
        std::lock_guard hold(lock);
        if (!stop) error = why;
        stop = true;
        changed.notify_all();
    }
    void Halt() {
        std::lock_guard hold(lock);
        stop = true;
        changed.notify_all();
    }
};

// One writer call at a time unless the writer takes both streams at once.
class WriterGate {
public:
    explicit WriterGate(bool concurrent) : concurrent_(concurrent) {}
    template <class Call> int Run(Call&& call) {
        if (concurrent_) return call();
        std::lock_guard hold(serial_);
        return call();
    }

private:
    const bool concurrent_;
    std::mutex serial_;
};

// A stage's thread: marks its end (and any escaping failure) in the shared state.
class Stage : public Threads::Thread {
public:
    explicit Stage(Stages& stages) : stages_(stages) {}

protected:
    void OnTerminate() override { stages_.Halt(); }
    void Execute() final {
        try {
            Work();
        } catch (...) {
            stages_.Fail(kNoMemory);
        }
        std::lock_guard hold(stages_.lock);
        Ended();
        stages_.changed.notify_all();
    }
    virtual void Work() = 0;
    // Under the lock.
    virtual void Ended() = 0;

    Stages& stages_;
};

// Mixes the sound and writes it, block after block, never more than the lead ahead.
class SoundStage final : public Stage {
public:
    SoundStage(Stages& stages, RenderStream& stream, Bvid::VideoFile& writer, WriterGate& gate,
               const VideoFuseJob& job)
        : Stage(stages), stream_(stream), writer_(writer), gate_(gate), job_(job) {}
    ~SoundStage() override { Stop(); }

private:
    void Work() override {
        std::vector<float> buffer(static_cast<size_t>(job_.channels) * kSoundBlock);
        const auto lead = static_cast<int64_t>(kSoundLeadSeconds * job_.paceRate);
        int64_t done = 0;
        while (done < job_.total) {
            {
                std::unique_lock hold(stages_.lock);
                stages_.changed.wait(hold, [&] {
                    return stages_.stop || stages_.picturesEnded || done <= stages_.pictures + lead;
                });
                if (stages_.stop) return;
            }
            const int block = static_cast<int>(std::min<int64_t>(job_.total - done, kSoundBlock));
            const int got = stream_.ReadAudio(buffer.data(), block);
            if (got <= 0) {
                stages_.Fail(L"Unable to mix audio.");
                return;
            }
            if (gate_.Run([&] { return writer_.WriteAudio(buffer.data(), got); }) != 0) {
                stages_.Fail(L"Unable to encode audio.");
                return;
            }
            done += got;
            std::lock_guard hold(stages_.lock);
            stages_.sound = done;
            stages_.changed.notify_all();
        }
    }
    void Ended() override { stages_.soundEnded = true; }

    RenderStream& stream_;
    Bvid::VideoFile& writer_;
    WriterGate& gate_;
    const VideoFuseJob& job_;
};

// Writes the composed pictures in order while the next ones are composed.
class PictureStage final : public Stage {
public:
    PictureStage(Stages& stages, Bvid::VideoFile& writer, WriterGate& gate)
        : Stage(stages), writer_(writer), gate_(gate) {}
    ~PictureStage() override { Stop(); }

private:
    void Work() override {
        for (;;) {
            Picture* picture;
            {
                std::unique_lock hold(stages_.lock);
                stages_.changed.wait(hold, [&] {
                    return stages_.stop || !stages_.queued.empty() || stages_.composingEnded;
                });
                if (stages_.stop || stages_.queued.empty()) return;
                picture = stages_.queued.front();
            }
            // The picture is neither queued for composing nor spare until it is written.
            int written;
            if (picture->asPlanes) {
                written = WritePlanes(picture->planes);
                // Written: the reader may read into them again once the encoder lets go too.
                picture->planes.reset();
            } else if (picture->blank && stages_.blackPlanes) {
                written = WritePlanes(stages_.blackPlanes);
            } else {
                const QImage& image = picture->blank ? *stages_.black : picture->image;
                Bvid::Frame frame;
                frame.stride = static_cast<int>(image.bytesPerLine());
                frame.pixels = reinterpret_cast<uint32_t*>(const_cast<uchar*>(image.constBits()));
                written = gate_.Run([&] { return writer_.WriteFrame(&frame, -1.0); });
            }
            if (written != 0) {
                stages_.Fail(L"Unable to encode video.");
                return;
            }
            std::lock_guard hold(stages_.lock);
            stages_.queued.pop_front();
            stages_.spare.push_back(picture);
            stages_.pictures = picture->reaches;
            stages_.changed.notify_all();
        }
    }
    void Ended() override { stages_.picturesEnded = true; }

    // A writer over the FFmpeg encoders shares the planes with its encoder (no copy); any
    // other copies them.
    int WritePlanes(const std::shared_ptr<const PlanePicture>& from) {
        Bvid::Planes planes;
        for (int p = 0; p < 3; ++p) {
            planes.data[p] = from->data[p];
            planes.stride[p] = from->stride[p];
        }
        if (shared_)
            return gate_.Run([&] { return shared_->WriteSharedPlanes(&planes, from, -1.0); });
        return gate_.Run([&] { return writer_.WritePlanes(&planes, -1.0); });
    }

    Bvid::VideoFile& writer_;
    WindowsMedia* const shared_ = dynamic_cast<WindowsMedia*>(&writer_);
    WriterGate& gate_;
};

// The calling thread's hold of GlobalLock: left while the stages run, taken back around the
// progress window.
class Unlocked {
public:
    Unlocked() : depth_(GlobalLock::LeaveAll()) {}
    ~Unlocked() { GlobalLock::Restore(depth_); }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;
    template <class Call> auto Locked(Call&& call) {
        struct Again {
            int& depth;
            ~Again() { depth = GlobalLock::LeaveAll(); }
        };
        GlobalLock::Restore(depth_);
        Again again{depth_};
        return call();
    }

private:
    int depth_;
};

// Puts the picture into a slot of the hand-off: planes the stream gives are taken as they are;
// a composed picture is taken from the stream (which composes
// the next one into the slot's old picture) or else copying it; false when there is no memory. A
// blank picture is neither: the encoder writes the run's black picture for it (as planes when
// `planes`: the writer takes them).
bool Keep(RenderStream& stream, const QImage& composed, bool blank, bool planes, Picture& slot,
          Stages& stages) {
    slot.asPlanes = stream.TakePlanes(slot.planes);
    if (slot.asPlanes) {
        slot.blank = false;
        return true;
    }
    if (blank && !stages.black) {
        // Made before the first blank picture is queued (under the lock), never replaced.
        auto black = std::make_unique<QImage>(composed.size(), QImage::Format_ARGB32_Premultiplied);
        if (black->isNull()) return false;
        black->fill(0xFF000000u);
        if (planes) {
            auto black420 = std::make_unique<PlanePicture>();
            const int w = black->width() & ~1, h = black->height() & ~1;
            if (w > 0 && h > 0) {
                if (!black420->Resize(black->width(), black->height())) return false;
                Accel::BgraToYuv420(black->constBits(), static_cast<int>(black->bytesPerLine()),
                                    black420->data[0], black420->stride[0], black420->data[1],
                                    black420->data[2], black420->stride[1], w, h);
                stages.blackPlanes = std::move(black420);
            }
        }
        stages.black = std::move(black);
    }
    slot.blank = blank && stages.black->size() == composed.size();
    if (slot.blank) return true;
    if (composed.format() != QImage::Format_ARGB32_Premultiplied) {
        slot.image = composed.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    } else if (stream.TakeFrame(slot.image)) {
        // `composed` now refers to the slot's old picture.
        return !slot.image.isNull();
    } else if (slot.image.size() == composed.size() && slot.image.format() == composed.format() &&
               slot.image.bytesPerLine() == composed.bytesPerLine()) {
        std::memcpy(slot.image.bits(), composed.constBits(),
                    static_cast<size_t>(composed.sizeInBytes()));
    } else {
        slot.image = composed.copy();
    }
    return !slot.image.isNull();
}

} // namespace

void RunVideoFuse(RenderStream& stream, Bvid::VideoFile& writer, VideoFuseJob& job,
                  FuseProgress* progress) {
    job.error.clear();
    job.cancelled = false;
    job.complete = false;
    if (job.total <= 0 || job.paceRate <= 0) return;
    const Bvid::Format* format = writer.Format();
    WriterGate gate(format && (format->Flags() & Bvid::kConcurrentWrites));
    Unlocked unlocked;
    Stages stages;
    Picture handOff[kPictureSlots];
    for (Picture& p : handOff)
        stages.spare.push_back(&p);
    const bool sound = job.channels > 0;
    stages.soundEnded = !sound;
    const bool planes = writer.TakesPlanes();

    double reported = -1;
    // Lets the progress window run; Cancel there stops every stage.
    auto report = [&] {
        double value;
        {
            std::lock_guard hold(stages.lock);
            if (stages.stop) return;
            const int64_t pictures = stages.picturesEnded ? job.total : stages.pictures;
            value = static_cast<double>(std::min(sound ? stages.sound : job.total, pictures));
        }
        value = std::clamp(value, 0.0, static_cast<double>(job.total));
        if (!progress || value == reported) return;
        reported = value;
        if (unlocked.Locked([&] { return progress->SetProgress(value); })) {
            job.cancelled = true;
            stages.Halt();
        }
    };

    try {
        PictureStage pictures(stages, writer, gate);
        SoundStage mixer(stages, stream, writer, gate, job);
        pictures.Start();
        if (sound) {
            {
                std::lock_guard hold(stages.lock);
                stages.soundEnded = false;
            }
            mixer.Start();
        }
        // Every picture due before the range's end; a picture that cannot be made or written
        // fails the whole file (a file with missing pictures is not complete).
        const Ticks end =
            job.end > job.start
                ? job.end
                : job.start + SecondsToTicks(static_cast<double>(job.total) / job.paceRate);
        while (stream.GetVideoTime() < end) {
            {
                std::lock_guard hold(stages.lock);
                if (stages.stop) break;
            }
            const QImage* composed = stream.NextFrame();
            if (stream.IsVideoFailed() || !composed || composed->isNull()) {
                stages.Fail(kNoMemory);
                break;
            }
            Picture* slot = nullptr;
            while (!slot) {
                {
                    std::unique_lock hold(stages.lock);
                    if (stages.changed.wait_for(hold, kProgressPoll, [&] {
                            return stages.stop || !stages.spare.empty();
                        })) {
                        if (stages.stop) break;
                        slot = stages.spare.back();
                        stages.spare.pop_back();
                        break;
                    }
                }
                report();
            }
            if (!slot) break;
            if (!Keep(stream, *composed, stream.IsBlank(), planes, *slot, stages)) {
                stages.Fail(kNoMemory);
                break;
            }
            const Ticks reached = std::min(stream.GetVideoTime(), end) - job.start;
            slot->reaches = static_cast<int64_t>(TicksToSeconds(reached) * job.paceRate);
            {
                std::lock_guard hold(stages.lock);
                stages.queued.push_back(slot);
                stages.changed.notify_all();
            }
            report();
        }
        {
            std::lock_guard hold(stages.lock);
            stages.composingEnded = true;
            stages.changed.notify_all();
        }
        for (;;) {
            {
                std::unique_lock hold(stages.lock);
                if (stages.changed.wait_for(hold, kProgressPoll, [&] {
                        return stages.picturesEnded && stages.soundEnded;
                    }))
                    break;
            }
            report();
        }
        report();
        std::lock_guard hold(stages.lock);
        job.complete = !stages.stop && stages.queued.empty() &&
                       (!sound || stages.sound == job.total) && !job.cancelled;
    } catch (...) {
        // No thread for a stage, no memory, or a progress window that failed: the stages have
        // been stopped by their destructors (which halted them without a reason).
        std::lock_guard hold(stages.lock);
        if (stages.error.empty()) stages.error = kNoMemory;
        stages.stop = true;
    }
    std::lock_guard hold(stages.lock);
    if (job.cancelled)
        job.error.clear();
    else
        job.error = stages.error;
    if (!job.error.empty()) job.complete = false;
}
