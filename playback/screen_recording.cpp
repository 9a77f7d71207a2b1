#include "playback/screen_recording.h"

#include "audiofile/file.h"
#include "audiofile/video.h"
#include "platform/base/berr.h"
#include "platform/base/text.h"
#include "platform/cmaccel/yuv.h"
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
#include <limits>
#include <malloc.h>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

void RemoveFile(const std::wstring& path) {
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(Text::ToUtf8(path)), ec);
}

bool PartialFileExists(const std::wstring& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(Text::ToUtf8(path)), ec) || ec;
}

// Whether the folder of `path` exists.
bool FolderExists(const std::wstring& path) {
    std::error_code ec;
    return std::filesystem::is_directory(std::filesystem::path(Text::ToUtf8(path)).parent_path(),
                                         ec);
}

// The recording's type: its path's extension in capitals (".MP4").
std::wstring RecordingType(const std::wstring& path) {
    const size_t dot = path.find_last_of(L'.');
    std::wstring extension = dot == std::wstring::npos ? std::wstring() : path.substr(dot);
    for (auto& c : extension)
        c = wchar_t(std::towupper(c));
    return extension;
}

// The writer for the recording's type: the program's, else the engine's own MP4 and WMV
// writers (a host that supplies none still records), else the fuse's road, which reports.
Bvid::VideoFile* NewRecordingWriter(const std::wstring& path) {
    const std::wstring extension = RecordingType(path);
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

// Sets what the recording asks for on the writer's format: the frames' size, rate and bit rate,
// and the sound of an input of `rate` and `channels` (none without an input). Empty when the
// format takes the size, the frame rate and the input's channels and rate as they are (a file
// holding others would be garbled); else why not, in words for the user. A bit rate the format
// refuses (or 0) keeps the writer's own.
std::wstring SetUpFormat(Bvid::Format& format, const ScreenRecordingSettings& settings, int rate,
                         int channels) {
    const std::wstring type = RecordingType(settings.path);
    const std::wstring size =
        std::to_wstring(settings.width) + L" x " + std::to_wstring(settings.height);
    // 4:2:0 pictures take two pixels a side at least.
    if (settings.width < 2 || settings.height < 2)
        return L"A recording of " + size +
               L" pixels cannot be made: the picture needs at least 2 pixels each way.  Please "
               L"choose another resolution.";
    if (format.SetSize(settings.width, settings.height) != 0 ||
        format.SetFrameRate(ScreenRecording::FrameRate) != 0)
        return type + L" files cannot hold pictures of " + size +
               L" pixels at 30 frames a second.  Please choose another resolution or file type.";
    format.SetVideoBitRate(settings.videoBitRate);
    if (!settings.input) {
        format.SetChannelMask(0);
        return {};
    }
    const std::wstring choose = L"  Please choose another audio input or file type, or no audio.";
    if (channels <= 0 || rate <= 0) return L"The audio input states no format." + choose;
    if (format.SetChannelMask(LowBitMask(channels)) != 0 || format.Channels() != channels)
        return L"The audio input has " + std::to_wstring(channels) + L" channels, which " + type +
               L" files cannot hold." + choose;
    if (format.SetAudioRate(rate) != 0 || format.AudioRate() != rate)
        return L"The audio input records at " + std::to_wstring(rate) + L" Hz, which " + type +
               L" files cannot hold." + choose;
    if (settings.audioBitRate > 0) format.SetAudioBitRate(settings.audioBitRate);
    return {};
}

// Bytes of one picture, rounded up to a cache line so that every picture starts on one.
size_t Aligned(size_t bytes) {
    return (bytes + 63) & ~size_t(63);
}

// Names the calling thread as profilers and process lists show it (at most 15 characters).
void NameThread(const char* name) {
    ::pthread_setname_np(::pthread_self(), name);
}

// Asks the scheduler for short turns for the calling thread (kernels from 6.12 on take them; older
// ones refuse, which changes nothing): a thread that wakes for a moment and sleeps again is then
// picked soon after its wake-up among busy threads, also those of other sessions, instead of
// waiting for a turn as long as theirs. It gets no more of the machine.
void AskForShortTurns() {
    // The kernel's struct sched_attr (its header clashes with the C library's).
    struct {
        uint32_t size;
        uint32_t sched_policy;
        uint64_t sched_flags;
        int32_t sched_nice;
        uint32_t sched_priority;
        uint64_t sched_runtime, sched_deadline, sched_period;
        uint32_t sched_util_min, sched_util_max;
    } attr{};
    if (::syscall(SYS_sched_getattr, 0, &attr, unsigned(sizeof attr), 0u) != 0) return;
    if (attr.sched_policy != SCHED_OTHER) return;
    attr.size = sizeof attr;
    attr.sched_flags = 0;
    attr.sched_runtime = 500'000; // ns
    (void)::syscall(SYS_sched_setattr, 0, &attr, 0u);
}

} // namespace

// Memory of a recording's own for its pictures, mapped at once and made present only in part: the
// first `present` bytes have their pages made present when it is made (before a press), the rest
// come as the recording first uses them (the slots are taken from the first on, and a slot set
// free is the next one taken, so a recording touches only as many as wait at once). Release
// gives the pages after the present ones back between recordings. It is unmapped when freed, so
// the pictures go back to the system instead of staying with the heap's allocator. Large pages
// are asked for where the system gives them on request: a 1080p picture then takes a few faults
// to make present instead of hundreds.
class PictureMemory {
public:
    PictureMemory(size_t bytes, size_t present)
        : bytes_(std::max<size_t>(bytes, 1)), present_(std::min(present, bytes_)) {
        void* pages =
            ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<uint8_t*>(pages);
        (void)::madvise(pages, bytes_, MADV_HUGEPAGE);
        if (present_ > 0 && ::madvise(pages, present_, MADV_POPULATE_WRITE) != 0) {
            // An older kernel: every page written once.
            const size_t page = size_t(::sysconf(_SC_PAGESIZE));
            for (size_t at = 0; at < present_; at += page)
                data_[at] = 0;
        }
    }
    ~PictureMemory() { ::munmap(data_, bytes_); }
    PictureMemory(const PictureMemory&) = delete;
    PictureMemory& operator=(const PictureMemory&) = delete;
    [[nodiscard]] uint8_t* Data() const noexcept { return data_; }
    // The pages after the present ones go back to the system (none of them in use).
    void Release() noexcept {
        const size_t page = size_t(::sysconf(_SC_PAGESIZE));
        const size_t from = (present_ + page - 1) / page * page;
        if (from < bytes_) (void)::madvise(data_ + from, bytes_ - from, MADV_DONTNEED);
    }

private:
    size_t bytes_;
    size_t present_;
    uint8_t* data_ = nullptr;
};

ScreenRecording::ScreenRecording(FrameWritten written, Ended ended)
    : progress_(std::move(written)), ended_(std::move(ended)) {
    poll_.setInterval(50);
    QObject::connect(&poll_, &QTimer::timeout, [this] { Poll(); });
}

ScreenRecording::~ScreenRecording() {
    Stop();
    Finish();
    Unprepare();
}

namespace {

// Bytes of the slots' memory for frames of width x height: enough for the queue of 4:2:0 planes
// and for the shorter queue of composed pictures, whichever the writer takes.
size_t SlotCapacity(int width, int height) {
    const size_t w = size_t(width) & ~size_t(1), h = size_t(height) & ~size_t(1);
    const size_t planes = Aligned(w * h + 2 * (w / 2) * (h / 2));
    const size_t frame = Aligned(size_t(width) * size_t(height) * 4);
    return std::max(planes * size_t(ScreenRecording::kPlanePictures),
                    frame * size_t(ScreenRecording::kPictures));
}

// Bytes of one slot holding 4:2:0 planes of a frame of width x height.
size_t PlaneBytes(int width, int height) {
    const size_t w = size_t(width) & ~size_t(1), h = size_t(height) & ~size_t(1);
    return Aligned(w * h + 2 * (w / 2) * (h / 2));
}

// What a composer holds: its picture of the frame's size and its grab of the capture rectangle.
size_t ComposerBytes(int width, int height, const Desktop::Rect& area) {
    return Aligned(size_t(width) * 4 * size_t(height)) +
           size_t(std::max(area.Width(), 1)) * 4 * size_t(std::max(area.Height(), 1));
}

} // namespace

void ScreenRecording::Prepare(int width, int height, const Desktop::Rect& area,
                              const ComposeSettings& compose) {
    if (Active() || width < 1 || height < 1) return;
    bool broken;
    {
        const std::lock_guard hold(lock_);
        compose_ = compose;
        if (!(area_ == area)) {
            area_ = area;
            ++areaVersion_;
        }
        broken = composerBroken_;
    }
    wake_.notify_all();
    if (width == preparedWidth_ && height == preparedHeight_ && !broken) return;
    // The writers' libraries load with the first writer made in a process (a tenth of a second
    // and more): here, not after a press, and on a thread of their own, so the window goes on.
    LoadVideoWritersAhead();
    Unprepare();
    {
        const std::lock_guard hold(lock_);
        stopComposers_ = composerBroken_ = picturesMade_ = false;
        composersReady_ = 0;
        jobs_.assign(kComposers, Job{});
    }
    preparedWidth_ = width;
    preparedHeight_ = height;
    // Made before a press, within kPreparedBytes: the composers that fit (at least the one that
    // grabs the press's frame) and the first slots' pages. The other composers start at the
    // press, and the other slots' pages come as the recording first uses them.
    const size_t composerBytes = ComposerBytes(width, height, area);
    preparedComposers_ =
        int(std::clamp<size_t>(kPreparedBytes / composerBytes, 1, size_t(kComposers)));
    const size_t composersBytes = composerBytes * size_t(preparedComposers_);
    const size_t slotBytes = PlaneBytes(width, height);
    const size_t presentSlots = std::min(
        composersBytes < kPreparedBytes ? (kPreparedBytes - composersBytes) / slotBytes : 0,
        size_t(kPlanePictures));
    preparedBytes_ = composersBytes + presentSlots * slotBytes;
    preparer_ = std::thread([this, width, height, present = presentSlots * slotBytes] {
        MakePictures(width, height, present);
    });
    for (int i = 0; i < kComposers; ++i)
        composers_.emplace_back([this, i] { ComposeLoop(i); });
}

bool ScreenRecording::PrepareInput(DeviceIO* input) {
    if (Active()) return false;
    return runningInput_.Use(input);
}

bool ScreenRecording::Ready() {
    // The sound input too, when it has just been opened: a sound server may hand over its first
    // block a second or two later, and a recording then would begin without its sound.
    if (!Active() && !runningInput_.Ready()) return false;
    // The writers' libraries too: a writer made before they are loaded would load them itself.
    if (!VideoWritersLoaded()) return false;
    const std::lock_guard hold(lock_);
    return picturesMade_ && !composerBroken_ && composersReady_ >= preparedComposers_;
}

void ScreenRecording::Unprepare() {
    if (Active()) return;
    {
        const std::lock_guard hold(lock_);
        stopComposers_ = true;
    }
    wake_.notify_all();
    if (preparer_.joinable()) preparer_.join();
    for (std::thread& composer : composers_)
        composer.join();
    composers_.clear();
    {
        const std::lock_guard hold(lock_);
        queue_.clear();
        free_.clear();
        slots_.reset();
        slotCapacity_ = 0;
        std::fill(up_.begin(), up_.end(), false);
        picturesMade_ = false;
        composersReady_ = 0;
    }
    {
        const std::lock_guard preview(previewLock_);
        newest_ = QImage();
        newestFresh_ = false;
    }
    preparedWidth_ = preparedHeight_ = 0;
    preparedBytes_ = 0;
}

void ScreenRecording::MakePictures(int width, int height, size_t present) {
    NameThread("rec prepare");
    try {
        // The slots' memory is mapped now and the first slots' pages made present, before a
        // press: a first touch is costly (more so in a virtual machine), and those of the first
        // frames would fall in a recording's first slots.
        const size_t capacity = SlotCapacity(width, height);
        auto slotMemory = std::make_unique<PictureMemory>(capacity, present);
        const std::lock_guard hold(lock_);
        slots_ = std::move(slotMemory);
        slotCapacity_ = capacity;
        picturesMade_ = true;
    } catch (...) {
        const std::lock_guard hold(lock_);
        composerBroken_ = true;
        picturesMade_ = true; // nothing more to wait for
    }
    wake_.notify_all();
    WakeClock();
}

ScreenRecording::Outcome ScreenRecording::Start(const ScreenRecordingSettings& settings) {
    if (running_ || !finished_) return Outcome::CannotCreate;
    const Clock::time_point pressed =
        settings.pressed == Clock::time_point{} ? Clock::now() : settings.pressed;
    refusal_.clear();
    // The writer and every value of its format are settled before anything starts: what the
    // file type cannot hold is refused here, with its reason, and never fails once frames are
    // grabbed.
    Bbase::Owned<Bvid::VideoFile> writer(NewRecordingWriter(settings.path));
    if (!writer) return Outcome::NoWriter;
    Bvid::Format* own = writer->Format() ? writer->Format()->Clone() : nullptr;
    if (!own) return Outcome::CannotCreate;
    Bbase::Owned<Bvid::Format> format(new LiveFormat(own));
    DeviceIO* input = settings.input;
    int rate = 0, channels = 0, bits = 0;
    if (input) input->GetFormat(rate, channels, bits);
    refusal_ = SetUpFormat(*format, settings, rate, channels);
    if (!refusal_.empty()) return Outcome::NotSupported;
    // Normally prepared long before; otherwise the pictures are made beside the writer's start.
    Prepare(settings.width, settings.height, settings.area, settings.compose);
    {
        // The first frame is grabbed now, while the writer starts (which may take a while).
        const std::lock_guard hold(lock_);
        compose_ = settings.compose;
        if (!(area_ == settings.area)) ++areaVersion_;
        area_ = settings.area;
        recordingNow_ = true;
        grabbedEarly_ = false;
        grabNow_ = picturesMade_ && !composerBroken_ && composersReady_ >= preparedComposers_;
    }
    wake_.notify_all();
    // Until the recording has started: a start that fails ends the grabbing it began and leaves
    // nothing behind.
    struct Unstarted {
        ScreenRecording& recording;
        bool started = false;
        ~Unstarted() {
            if (started) return;
            recording.AbandonStart();
        }
    } unstarted{*this};
    // An input that runs ahead of the press is taken over once the file is made; another one
    // is opened here.
    const bool running = input && input == runningInput_.Input();
    if (input && !running && !input->Open(0, 500, rate, channels, bits))
        return Outcome::AudioNotOpened;
    // The running input keeps what it captures from the press until it is taken over.
    if (running) runningInput_.Keep(true);
    width_ = settings.width;
    height_ = settings.height;
    // The frames wait as 4:2:0 planes of the even size, as the MP4 and WMV writers take them:
    // the composers convert them side by side, and they take a third of the memory. Whether the
    // writer takes planes is known only once its file is made, and the clock runs from the
    // press, beside the writer's start; for a writer that turns out to take 32-bit pictures the
    // encode thread converts them back.
    planeWidth_ = width_ & ~1;
    planeHeight_ = height_ & ~1;
    slotPlanes_ = planeWidth_ >= 2 && planeHeight_ >= 2;
    slotBytes_ = Aligned(slotPlanes_ ? size_t(planeWidth_) * size_t(planeHeight_) +
                                           2 * size_t(planeWidth_ / 2) * size_t(planeHeight_ / 2)
                                     : size_t(width_) * size_t(height_) * 4);
    writerPlanes_ = false;
    stopAfter_ = settings.stopAfterSeconds;
    outcome_ = Outcome::Recorded;
    {
        const std::lock_guard hold(lock_);
        queue_.clear();
        free_.clear();
        stopGrab_ = grabDone_ = stopEncode_ = false;
        failure_ = Outcome::Recorded;
        recordingNow_ = true;
        compose_ = settings.compose;
        if (!(area_ == settings.area)) ++areaVersion_;
        area_ = settings.area;
        areaChanged_ = true;
        lastComposed_ = -1;
        handed_ = grabTurn_ = 0;
        writing_ = -1;
        thinning_ = false;
        liveAudio_ = nullptr;
    }
    {
        const std::lock_guard hold(previewLock_);
        newestFresh_ = false;
    }
    wantPicture_.store(false);
    framesEnded_.store(false);
    stopGrabbing_.store(false);
    cancelled_.store(false);
    written_.store(0);
    dropped_.store(0);
    pressed_ = pressed;
    polls_ = 0;
    // The clock starts now: the slots due while the writer starts are grabbed on time and wait
    // for it (a busy machine may take a second or more to start an encoder).
    presses_ = std::make_unique<Desktop::PressWatch>();
    grabber_ = std::thread([this] { GrabLoop(); });

    // The file and its encoder are made on a thread of their own (on a busy machine an encoder's
    // start takes a tenth of a second and more), so that the press returns at once; the frames
    // grabbed meanwhile wait for the encoder, in order and with their times. The poll completes
    // the start once the file is made, or ends the recording with the failure.
    startWriter_ = std::move(writer);
    startFormat_ = std::move(format);
    startInput_ = input;
    startRunning_ = running;
    startRate_ = rate;
    startChannels_ = channels;
    startPartial_.clear();
    // A folder removed after the press, before the file is made, is said as one removed while
    // recording.
    startFolderExisted_ = FolderExists(settings.path);
    starterDone_.store(false);
    starting_ = true;
    path_ = settings.path;
    partial_.clear();
    input_ = nullptr;
    channels_ = 0;
    inputHandedOver_ = false;
    running_ = true;
    finished_ = false;
    unstarted.started = true;
    starter_ = std::thread([this] {
        NameThread("rec start");
        std::wstring partial = CreatePartialFile(path_);
        if (!partial.empty() && startWriter_->Create(partial.c_str(), startFormat_.get()) != 0) {
            RemoveFile(partial);
            partial.clear();
        }
        startPartial_ = std::move(partial);
        starterDone_.store(true, std::memory_order_release);
    });
    poll_.start();
    return Outcome::Recorded;
}

ScreenRecording::Outcome ScreenRecording::CompleteStart() {
    if (!starting_) return Outcome::Recorded;
    starting_ = false;
    starter_.join();
    Bbase::Owned<Bvid::VideoFile> writer = std::move(startWriter_);
    DeviceIO* const input = startInput_;
    const bool running = startRunning_;
    startInput_ = nullptr;
    partial_ = startPartial_;
    if (partial_.empty()) {
        runningInput_.Keep(false);
        if (input && !running) input->Close();
        return startFolderExisted_ && !FolderExists(path_) ? Outcome::FolderGone
                                                           : Outcome::CannotCreate;
    }
    // What the running input captured from the press on begins the sound. An input that failed
    // meanwhile is opened anew (and then starts with silence).
    std::vector<float> head;
    inputHandedOver_ = running && runningInput_.HandOver(pressed_, head) == input;
    if (running && !inputHandedOver_) {
        int nowRate = 0, now = 0, nowBits = 0;
        input->GetFormat(nowRate, now, nowBits);
        if (now != startChannels_ || nowRate != startRate_ ||
            !input->Open(0, 500, nowRate, startChannels_, nowBits)) {
            writer->CloseWrite();
            RemoveFile(partial_);
            return Outcome::AudioNotOpened;
        }
    }
    writer_ = std::move(writer);
    concurrent_ = writer_->Format() && (writer_->Format()->Flags() & Bvid::kConcurrentWrites);
    writerPlanes_ = slotPlanes_ && writer_->TakesPlanes() && writer_->Format() &&
                    (writer_->Format()->Width() & ~1) == planeWidth_ &&
                    (writer_->Format()->Height() & ~1) == planeHeight_;
    if (slotPlanes_ && !writerPlanes_) picture_.assign(size_t(width_) * size_t(height_) * 4, 0);
    input_ = input;
    channels_ = input ? startChannels_ : 0;
    // The sound thread starts the input now and begins with what it captured from the press.
    audio_ = std::make_unique<ScreenAudio>(*writer_, input_, std::move(head), inputHandedOver_);
    // Stopped before the file was made: the sound goes no further than the Stop's slot.
    if (stopGrabbing_.load()) audio_->SetLimit(double(stopSlot_.load() + 1) / FrameRate);
    bool grabbed;
    double end;
    {
        const std::lock_guard hold(lock_);
        // No picture is in the file yet: the sound waits for the first.
        audio_->SetHorizon(0.0);
        liveAudio_ = audio_.get();
        grabbed = grabDone_;
        end = grabEnd_;
    }
    audio_->Release();
    // The grabbing ended already (a recording of a few frames, or a failure): the sound ends
    // with its last frame.
    if (grabbed) EndSound(*audio_, end);
    encoder_ = std::thread([this] { EncodeLoop(); });
    {
        const std::lock_guard hold(lock_);
        thinning_ = true;
    }
    return Outcome::Recorded;
}

void ScreenRecording::AbandonStart() {
    {
        const std::lock_guard hold(lock_);
        stopGrab_ = true;
        if (failure_ == Outcome::Recorded) failure_ = Outcome::CannotCreate;
    }
    stopGrabbing_.store(true);
    WakeAll();
    if (grabber_.joinable()) grabber_.join();
    presses_.reset();
    runningInput_.Keep(false);
    const std::lock_guard hold(lock_);
    recordingNow_ = grabNow_ = grabbedEarly_ = false;
    queue_.clear();
    free_.clear();
}

void ScreenRecording::EndSound(ScreenAudio& audio, double seconds) {
    {
        CSLock guard(audio.Lock());
        audio.SetEndTime(seconds);
    }
    audio.Terminate();
}

void ScreenRecording::SetComposeSettings(const ComposeSettings& settings) {
    const std::lock_guard hold(lock_);
    compose_ = settings;
}

void ScreenRecording::SetCaptureRect(const Desktop::Rect& rect) {
    {
        const std::lock_guard hold(lock_);
        if (area_ == rect) return;
        area_ = rect;
        areaChanged_ = true;
        ++areaVersion_;
    }
    // Idle composers take the new rectangle (and grab it once) before the next press.
    wake_.notify_all();
}

bool ScreenRecording::TakePicture(QImage& picture) {
    // Under a lock of its own: the clock thread never waits for this copy.
    const std::lock_guard hold(previewLock_);
    // When asked, the next composer to finish trades its picture for newest_; the picture is
    // copied into the caller's (remade only when its size differs), so no picture's memory is
    // ever shared, which would cost a fresh copy when it is composed again.
    wantPicture_.store(true);
    if (!newestFresh_) return false;
    if (picture.size() != newest_.size() || picture.format() != newest_.format())
        picture = QImage(newest_.size(), newest_.format());
    if (!picture.isNull()) {
        const size_t row = size_t(newest_.width()) * 4;
        for (int y = 0; y < newest_.height(); ++y)
            std::memcpy(picture.scanLine(y), newest_.constScanLine(y), row);
    }
    newestFresh_ = false;
    return !picture.isNull();
}

void ScreenRecording::WakeAll() {
    wake_.notify_all();
    WakeClock();
}

void ScreenRecording::WakeClock() {
    {
        const std::lock_guard hold(clockLock_);
        clockWoken_ = true;
    }
    clockWake_.notify_one();
}

void ScreenRecording::Freed() {
    if (clockWaits_.load()) WakeClock();
}

void ScreenRecording::AwaitSlot(int64_t, Clock::time_point due) {
    // An absolute deadline on the monotonic clock: a late wake-up does not move the next one.
    std::unique_lock hold(clockLock_);
    clockWake_.wait_until(hold, due, [this] { return clockWoken_; });
    clockWoken_ = false;
}

void ScreenRecording::Fail(Outcome failure) {
    {
        const std::lock_guard hold(lock_);
        if (failure_ == Outcome::Recorded) failure_ = failure;
        stopGrab_ = stopEncode_ = true;
    }
    WakeAll();
}

void ScreenRecording::GrabLoop() {
    NameThread("rec clock");
    AskForShortTurns();
    try {
        {
            // The pictures and composers were prepared before the press (normally long before).
            std::unique_lock hold(lock_);
            wake_.wait(hold, [this] {
                return stopComposers_ || (picturesMade_ && composersReady_ >= preparedComposers_);
            });
            const int count = slotPlanes_ ? kPlanePictures : kPictures;
            if (!picturesMade_ || composerBroken_ || !slots_ ||
                slotBytes_ * size_t(count) > slotCapacity_) {
                hold.unlock();
                Fail(Outcome::ScreenFailed);
                throw std::bad_alloc();
            }
            // The first slots (whose pages are present) are taken first.
            for (int i = count - 1; i >= 0; --i)
                free_.push_back(slots_->Data() + slotBytes_ * size_t(i));
        }
        // The slot of a frame written at or after stopAfter_, the last one (without an end, one
        // that never comes and still leaves room to count past it).
        const int64_t lastSlot = stopAfter_ > 0 ? int64_t(std::ceil(stopAfter_ * FrameRate - 1e-9))
                                                : std::numeric_limits<int64_t>::max() / 2;
        // The clock starts at the press: the slots due while the writer started are handed out
        // at once, each with its own time.
        const Clock::time_point start = pressed_;
        const int64_t startMs =
            Threads::TickCountMs() -
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        int64_t next = 0; // the first slot neither handed out nor dropped
        thin_ = Thinning();
        int64_t reached = -1; // the newest slot whose time has come
        Desktop::Presses presses{};
        const auto slotTime = [&start](int64_t slot) {
            return start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(double(slot) / FrameRate));
        };
        for (;;) {
            // Until the next slot is due; while slots wait for a composer or a picture, also
            // until one is set free.
            if (reached >= 0) AwaitSlot(reached + 1, slotTime(reached + 1));
            const auto now = Clock::now();
            // (A slot's time, rounded to the clock's ticks, may lie a hair before it.)
            const double elapsed = std::chrono::duration<double>(now - start).count();
            reached =
                std::max(reached, int64_t(std::floor(std::max(elapsed, 0.0) * FrameRate + 1e-6)));
            // A slot that has waited too long goes without a frame, except the first: a file
            // always begins at its press.
            const int64_t late = std::min(reached - kCatchUpSlots, lastSlot + 1);
            const auto dropLate = [&] {
                if (next > 0 && late > next) {
                    dropped_.fetch_add(int(late - next));
                    next = late;
                }
            };
            dropLate();
            if (presses_) {
                // Presses since the last look go with the next slot handed out; the ring goes
                // where the first of them went down.
                const Desktop::Presses taken = presses_->Take();
                if (!presses.buttons) presses = taken;
                presses.buttons |= taken.buttons;
            }
            const int held = presses_ ? presses_->Held() : 0;
            int handed = 0;
            {
                const std::lock_guard hold(lock_);
                // A recording stopped before its first frame still gets that frame, so that
                // its file is never without a picture.
                if (stopGrab_ && (next > 0 || failure_ != Outcome::Recorded)) {
                    // The slots that came but got no frame before the stop.
                    if (const int64_t owed = std::min(reached, lastSlot) + 1 - next; owed > 0)
                        dropped_.fetch_add(int(owed));
                    break;
                }
                // Every slot whose time has come, each with its own time, as long as a composer
                // is idle and a picture free (only the first when stopped before it).
                const int64_t upTo = stopGrab_ ? 0 : std::min(reached, lastSlot);
                for (int composer = 0; next <= upTo && !free_.empty(); ++composer) {
                    // An encoder that cannot keep up (on a busy machine) gets every second,
                    // third ... slot, the more frames wait for it: the pictures it has time for
                    // are spread evenly, and none is held long while a full queue lets no grab
                    // through. Not while the writer starts: what waits then is caught up after.
                    // The first and the last slot are always grabbed.
                    if (thinning_) {
                        while (next <= upTo && next > 0 && next < lastSlot &&
                               !thin_.Wanted(next, int(queue_.size()))) {
                            dropped_.fetch_add(1);
                            ++next;
                        }
                        if (next > upTo) break;
                    }
                    // A composer that starts only with the recording takes slots once it is up.
                    while (composer < kComposers &&
                           (jobs_[size_t(composer)].frame || !up_[size_t(composer)]))
                        ++composer;
                    if (composer >= kComposers) break;
                    const double seconds = double(next) / FrameRate;
                    Job job;
                    if (next == 0 && (grabNow_ || grabbedEarly_)) {
                        // The first slot takes the picture grabbed at the press, once it is made.
                        if (grabNow_ || jobs_[0].frame) break;
                        composer = 0;
                        job.early = true;
                        grabbedEarly_ = false;
                    }
                    job.buttons = held | presses.buttons;
                    job.pressed = presses.buttons != 0;
                    job.at = QPoint(presses.x, presses.y);
                    presses = {};
                    job.settings = compose_;
                    job.area = area_;
                    job.nowMs = startMs + int64_t(std::llround(seconds * 1000.0));
                    job.due = slotTime(next);
                    job.turn = handed_++;
                    newestDue_ = job.due;
                    queue_.push_back({free_.back(), seconds, next, false, false});
                    free_.pop_back();
                    job.frame = &queue_.back();
                    jobs_[size_t(composer)] = job;
                    thin_.Took(next);
                    ++next;
                    ++handed;
                    dropLate();
                }
                clockWaits_.store(next <= std::min(reached, lastSlot));
            }
            if (handed) wake_.notify_all();
            if (next > lastSlot) break;
        }
    } catch (...) {
        Fail(Outcome::WriteFailed);
    }
    clockWaits_.store(false);
    ScreenAudio* audio;
    double end;
    {
        // The slots handed out are composed (or, when their grab would come after the Stop
        // press, given up) before the grabbing ends; the composers stay for the next recording.
        std::unique_lock hold(lock_);
        wake_.wait(hold, [this] {
            return std::all_of(jobs_.begin(), jobs_.end(),
                               [](const Job& job) { return job.frame == nullptr; });
        });
        recordingNow_ = false;
        int64_t last = std::max<int64_t>(lastComposed_, 0);
        if (const int64_t stopped = stopSlot_.load();
            stopGrabbing_.load() && failure_ == Outcome::Recorded) {
            // Stopped by the press: the last picture before it (grabbed, queued or already
            // written) stays until the slot of the press, so that the file lasts from press to
            // press. What was grabbed after it (the window got to the press late) is left out by
            // the encoder, unless it is written already.
            int64_t kept = std::max<int64_t>(writing_, 0);
            for (const Queued& frame : queue_)
                if (!frame.skip && frame.slot <= stopped) kept = std::max(kept, frame.slot);
            last = kept;
            // Each of the slots up to the press gets the picture again, so that the writer's
            // container knows where the last one ends (a single frame after a gap may be
            // counted as one slot long). They were counted with the slots that went without a
            // frame.
            if (stopped > last) {
                for (int64_t slot = last + 1; slot <= stopped; ++slot)
                    queue_.push_back({nullptr, double(slot) / FrameRate, slot, true, false});
                dropped_.fetch_sub(int(stopped - last));
                last = stopped;
            }
        }
        if (failure_ == Outcome::Recorded) {
            // The last kEndSlots slots each get a picture: those the encoder has not taken yet
            // and that went without one (thinned, given up or dropped) repeat the picture
            // before them, so that the file's pictures end where the last one ends.
            // (The repeats up to the press follow frames grabbed after it, which the encoder
            // leaves out: a slot is looked for in the whole queue, and a missing one goes before
            // the first later slot.)
            const int64_t from = std::max<int64_t>({writing_ + 1, last - kEndSlots + 1, 1});
            std::vector<bool> has(size_t(std::max<int64_t>(last + 1 - from, 0)), false);
            for (const Queued& frame : queue_)
                if (!frame.skip && frame.slot >= from && frame.slot <= last)
                    has[size_t(frame.slot - from)] = true;
            int filled = 0;
            for (int64_t slot = from; slot <= last; ++slot) {
                if (has[size_t(slot - from)]) continue;
                const auto at = std::find_if(queue_.begin(), queue_.end(),
                                             [slot](const Queued& q) { return q.slot > slot; });
                queue_.insert(at, {nullptr, double(slot) / FrameRate, slot, true, false});
                ++filled;
            }
            dropped_.fetch_sub(filled);
        }
        // The sound ends with the last picture, not when the encoder has caught up with the
        // queue (or the owner has finished), and is as long as the pictures.
        end = grabEnd_ = double(last + 1) / FrameRate;
        grabDone_ = true;
        audio = liveAudio_;
    }
    if (audio) EndSound(*audio, end);
    wake_.notify_all();
}

void ScreenRecording::ComposeLoop(int index) {
    const size_t me = size_t(index);
    NameThread(("rec compose " + std::to_string(index)).c_str());
    // The grab of a slot whose turn it is has been made (or given up): the next slot's may be.
    bool turnPassed = true;
    const auto passTurn = [this, &turnPassed] {
        if (turnPassed) return;
        turnPassed = true;
        {
            const std::lock_guard hold(lock_);
            ++grabTurn_;
        }
        wake_.notify_all();
    };
    try {
        ScreenComposer composer;
        composer.ShareRing(ring_);
        // The grabs are made in the order of their slots, whichever composer gets its turn on
        // a processor first; the drawing and the conversion then go on side by side.
        composer.AfterGrab(passTurn);
        QImage work;
        int64_t seen = 0;              // the capture rectangle's version this composer grabbed
        const QImage* early = nullptr; // the picture grabbed at the press (first composer)
        {
            Desktop::Rect area;
            ComposeSettings settings;
            int width, height;
            {
                // A composer beyond the prepared ones starts with the first recording.
                std::unique_lock hold(lock_);
                wake_.wait(hold, [this, index] {
                    return stopComposers_ ||
                           (picturesMade_ && (index < preparedComposers_ || recordingNow_));
                });
                if (stopComposers_ || !picturesMade_ || composerBroken_) {
                    ++composersReady_;
                    return;
                }
                area = area_;
                settings = compose_;
                seen = areaVersion_;
                width = preparedWidth_;
                height = preparedHeight_;
            }
            work = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
            if (work.isNull()) throw std::bad_alloc();
            work.fill(0xFF000000u);
            composer.SetCaptureRect(area);
            // One whole composition, so that the first grab (which attaches the capture's
            // shared memory) and the drawing's first-use costs come before its first slot.
            composer.Compose(work, settings, 0, Threads::TickCountMs());
        }
        {
            const std::lock_guard hold(lock_);
            ++composersReady_;
            up_[me] = true;
        }
        WakeAll();
        for (;;) {
            Job job;
            Desktop::Rect area;
            ComposeSettings settings;
            bool grabEarly = false;
            {
                std::unique_lock hold(lock_);
                wake_.wait(hold, [&] {
                    return stopComposers_ || jobs_[me].frame || (me == 0 && grabNow_) ||
                           (!recordingNow_ && areaVersion_ != seen);
                });
                if (jobs_[me].frame) {
                    job = jobs_[me];
                } else if (me == 0 && grabNow_) {
                    grabEarly = true;
                    area = area_;
                    settings = compose_;
                } else if (stopComposers_) {
                    break;
                } else {
                    area = area_;
                    settings = compose_;
                    seen = areaVersion_;
                }
            }
            if (grabEarly) {
                // The press: the first frame is grabbed now.
                composer.SetCaptureRect(area);
                early = &composer.ComposeFrame(work, settings, 0, Threads::TickCountMs(), nullptr);
                {
                    const std::lock_guard hold(lock_);
                    grabNow_ = false;
                    grabbedEarly_ = true;
                }
                WakeClock();
                continue;
            }
            if (!job.frame) {
                // Between recordings: the new capture rectangle is grabbed once now, not at the
                // next recording's first frame.
                composer.SetCaptureRect(area);
                composer.Compose(work, settings, 0, Threads::TickCountMs());
                continue;
            }
            const bool grabbed = job.early && early;
            if (!grabbed) BeforeGrab(job.frame->slot);
            bool giveUp;
            {
                // This slot's turn to grab comes once every slot handed out before it has
                // grabbed, so that no frame shows the screen of an earlier time than the frame
                // before it.
                std::unique_lock hold(lock_);
                wake_.wait(hold,
                           [&] { return grabTurn_ >= job.turn || failure_ != Outcome::Recorded; });
                turnPassed = false;
                // Its grab would come after the Stop press, or kCatchUpSlots slots after its time
                // while the newest slot handed out is still in time: the slot goes without a
                // frame rather than show the screen of a later time (that slot grabs soon,
                // nearer its own time). When every slot handed out is as late (all composers get
                // their turns late, on a busy machine), each grabs however late it is, so that
                // the recording still shows the screen as it changes. The first slot never goes
                // without, so that a file always has a picture.
                const auto catchUp = std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(double(kCatchUpSlots) / FrameRate));
                const auto now = Clock::now();
                giveUp =
                    job.frame->slot > 0 && (stopGrabbing_.load() || failure_ != Outcome::Recorded ||
                                            (now > job.due + catchUp && handed_ > job.turn + 1 &&
                                             now <= newestDue_ + catchUp));
                if (giveUp) {
                    job.frame->skip = job.frame->ready = true;
                    jobs_[me] = Job{};
                    ++grabTurn_;
                    turnPassed = true;
                }
            }
            if (giveUp) {
                dropped_.fetch_add(1);
                early = nullptr;
                wake_.notify_all();
                Freed();
                continue;
            }
            // The picture grabbed at the press was grabbed before any other slot was handed out.
            if (grabbed) passTurn();
            composer.SetCaptureRect(job.area);
            // A grab as large as the frame is composed in place and converted from there.
            const QImage& composed =
                grabbed ? *early
                        : composer.ComposeFrame(work, job.settings, job.buttons, job.nowMs,
                                                job.pressed ? &job.at : nullptr);
            // (Nothing could be grabbed: the black frame holds the turn no longer.)
            passTurn();
            early = nullptr;
            Store(composed, job.frame->picture);
            {
                const std::lock_guard hold(lock_);
                job.frame->ready = true;
                lastComposed_ = std::max(lastComposed_, job.frame->slot);
                jobs_[me] = Job{};
            }
            wake_.notify_all();
            Freed();
            // The dialog asked for a picture: this one is traded for the one it had (or, composed
            // in its grab, copied into it), unless the dialog is copying that one just now (the
            // next frame will do). The dialog's picture is made with the first one it asks for.
            if (wantPicture_.load()) {
                const std::unique_lock preview(previewLock_, std::try_to_lock);
                if (preview.owns_lock() && wantPicture_.exchange(false)) {
                    if (&composed == &work && newest_.size() == work.size()) {
                        std::swap(newest_, work);
                    } else {
                        if (newest_.size() != composed.size())
                            newest_ = QImage(composed.size(), QImage::Format_ARGB32_Premultiplied);
                        const size_t row = size_t(std::min(composed.width(), newest_.width())) * 4;
                        for (int y = 0; y < std::min(composed.height(), newest_.height()); ++y)
                            std::memcpy(newest_.scanLine(y), composed.constScanLine(y), row);
                    }
                    newestFresh_ = true;
                }
            }
        }
    } catch (...) {
        passTurn();
        {
            const std::lock_guard hold(lock_);
            ++composersReady_;
            jobs_[me] = Job{};
            up_[me] = false;
            composerBroken_ = true;
        }
        wake_.notify_all();
        Fail(Outcome::ScreenFailed);
    }
}

void ScreenRecording::Store(const QImage& composed, uint8_t* slot) const {
    if (slotPlanes_) {
        const int w = planeWidth_, h = planeHeight_;
        uint8_t* y = slot;
        uint8_t* u = y + size_t(w) * size_t(h);
        uint8_t* v = u + size_t(w / 2) * size_t(h / 2);
        Accel::BgraToYuv420(composed.constBits(), int(composed.bytesPerLine()), y, w, u, v, w / 2,
                            w, h);
        return;
    }
    const size_t row = size_t(width_) * 4;
    for (int r = 0; r < height_; ++r)
        std::memcpy(slot + row * size_t(r), composed.constScanLine(r), row);
}

int ScreenRecording::Write(const Queued& frame) {
    if (slotPlanes_) {
        const int w = planeWidth_, h = planeHeight_;
        Bvid::Planes planes;
        planes.data[0] = frame.picture;
        planes.data[1] = frame.picture + size_t(w) * size_t(h);
        planes.data[2] = planes.data[1] + size_t(w / 2) * size_t(h / 2);
        planes.stride[0] = w;
        planes.stride[1] = planes.stride[2] = w / 2;
        if (writerPlanes_) return writer_->WritePlanes(&planes, frame.seconds);
        // A writer of 32-bit pictures: the planes made back into one (an odd last column or
        // row repeats the one before).
        const size_t row = size_t(width_) * 4;
        uint8_t* const pixels = picture_.data();
        Accel::Yuv420ToBgra(planes.data[0], w, planes.data[1], planes.data[2], w / 2, pixels,
                            int(row), w, h);
        if (w < width_)
            for (int y = 0; y < h; ++y)
                std::memcpy(pixels + row * size_t(y) + size_t(w) * 4,
                            pixels + row * size_t(y) + size_t(w - 1) * 4, 4);
        if (h < height_) std::memcpy(pixels + row * size_t(h), pixels + row * size_t(h - 1), row);
        Bvid::Frame picture{width_ * 4, reinterpret_cast<uint32_t*>(pixels)};
        return writer_->WriteFrame(&picture, frame.seconds);
    }
    // The writer only reads the pixels.
    Bvid::Frame picture{width_ * 4, reinterpret_cast<uint32_t*>(frame.picture)};
    return writer_->WriteFrame(&picture, frame.seconds);
}

void ScreenRecording::EncodeLoop() {
    NameThread("rec encode");
    // The picture written last, kept until the next is written: the end of a recording stopped
    // by the press repeats it.
    uint8_t* previous = nullptr;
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
            // A slot given up at the Stop press, or grabbed after it (the window got to the
            // press late), is not written; the first slot always is.
            if (!next.skip && next.slot > 0 && stopGrabbing_.load() &&
                next.slot > stopSlot_.load()) {
                next.skip = true;
                dropped_.fetch_add(1);
            }
            if (next.skip) {
                if (next.picture) free_.push_back(next.picture);
            } else {
                writing_ = next.slot;
            }
        }
        if (next.skip) {
            wake_.notify_all();
            Freed();
            continue;
        }
        const bool repeat = next.picture == nullptr;
        if (repeat) {
            if (!previous) continue;
            next.picture = previous;
        }
        try {
            int written;
            if (concurrent_) {
                // The writer encodes sound and pictures side by side: the sound thread never
                // waits for a picture's encoding.
                written = Write(next);
                CSLock guard(audio_->Lock());
                audio_->SetTargetTime(next.seconds);
            } else {
                CSLock guard(audio_->Lock());
                written = Write(next);
                audio_->SetTargetTime(next.seconds);
            }
            if (written != 0) {
                Fail(Outcome::WriteFailed);
                break;
            }
            // The sound may be written as far as the pictures in the file reach. Not as far as
            // the slots handed out: those after a Stop press the window got to late are left
            // out, and sound already written would outlast the picture.
            audio_->SetHorizon(double(next.slot + 1) / FrameRate);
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
            if (!repeat) {
                if (previous) free_.push_back(previous);
                previous = next.picture;
            }
        }
        wake_.notify_all();
        Freed();
    }
    if (previous) {
        const std::lock_guard hold(lock_);
        free_.push_back(previous);
    }
    framesEnded_.store(true);
}

void ScreenRecording::Poll() {
    if (finishing_) {
        if (!finisherDone_.load(std::memory_order_acquire)) return;
        poll_.stop();
        CompleteFinish(finishOutcome_);
        if (Finished call = std::move(finishedCall_)) call(outcome_);
        return;
    }
    if (!running_) return;
    if (starting_) {
        if (starterDone_.load(std::memory_order_acquire)) {
            // The file is made (or could not be): the encoder takes the waiting frames.
            if (const Outcome started = CompleteStart(); started != Outcome::Recorded) {
                Fail(started);
                EndLoop(started, true);
                return;
            }
        } else {
            if (progress_)
                progress_(
                    std::max(0.0, std::chrono::duration<double>(Clock::now() - pressed_).count()));
            return;
        }
    }
    // About once a second: a file removed with its folder ends the recording at once, rather
    // than after minutes written into nothing.
    if (++polls_ % 20 == 0 && !PartialFileExists(partial_)) Fail(Outcome::FolderGone);
    // The clock from the press, whether or not the encoder keeps up.
    if (progress_)
        progress_(std::max(0.0, std::chrono::duration<double>(Clock::now() - pressed_).count()));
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
    // Without the writer's lock: the meter never waits for an encoding.
    audio_->TakePeaks(takenPeaks_);
    return takenPeaks_;
}

void ScreenRecording::EndLoop(Outcome failure, bool notify) {
    if (!running_) return;
    running_ = false;
    poll_.stop();
    {
        const std::lock_guard hold(lock_);
        stopGrab_ = true;
    }
    WakeAll();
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
    WakeAll();
    if (grabber_.joinable()) grabber_.join();
    if (encoder_.joinable()) encoder_.join();
}

void ScreenRecording::Stop(Clock::time_point pressed) {
    // From now on no grab begins: what a composer would grab after the press is not written.
    if (running_) {
        const Clock::time_point at = pressed == Clock::time_point{} ? Clock::now() : pressed;
        if (at < pressed_) cancelled_.store(true);
        stopSlot_.store(std::max<int64_t>(
            0,
            int64_t(std::floor(std::chrono::duration<double>(at - pressed_).count() * FrameRate))));
        stopGrabbing_.store(true);
        // The sound goes no further than the Stop's slot, though the clock may hand out a few
        // slots after it before it sees the Stop (their grabs are given up).
        if (audio_) audio_->SetLimit(double(stopSlot_.load() + 1) / FrameRate);
    }
    EndLoop(Outcome::Recorded, false);
}

void ScreenRecording::FinishInBackground(Finished done) {
    if (finished_ || finishing_) return;
    Stop();
    finishing_ = true;
    finisherDone_.store(false);
    finishedCall_ = std::move(done);
    finisher_ = std::thread([this] {
        NameThread("rec finish");
        FinishFile();
        finisherDone_.store(true, std::memory_order_release);
    });
    // The rest on the UI thread once the file is done: the poll looks for it.
    poll_.start();
}

ScreenRecording::Outcome ScreenRecording::Finish() {
    if (finished_) return outcome_;
    Outcome outcome;
    if (finishing_) {
        // The file is being finished in the background: waits for it (its call to the owner is
        // then not made).
        finisher_.join();
        outcome = finishOutcome_;
    } else {
        Stop();
        outcome = FinishFile();
    }
    CompleteFinish(outcome);
    finishedCall_ = nullptr;
    return outcome_;
}

ScreenRecording::Outcome ScreenRecording::FinishFile() {
    // Stopped before the file was made: it is made now and the frames grabbed before the Stop
    // are written into it.
    const Outcome started = CompleteStart();
    if (started != Outcome::Recorded) Fail(started);
    JoinThreads();
    // The grabbing has ended: no thread reads the presses any more.
    presses_.reset();
    Outcome outcome = outcome_;
    {
        // A frame that failed while the queue drained.
        const std::lock_guard hold(lock_);
        if (outcome == Outcome::Recorded) outcome = failure_;
        queue_.clear();
        free_.clear();
        liveAudio_ = nullptr;
        grabNow_ = grabbedEarly_ = false;
    }
    if (audio_) {
        audio_->Finish();
        // The sound's last writes, after the last picture, fail the file as the earlier ones do.
        int status;
        {
            CSLock guard(audio_->Lock());
            status = audio_->Status();
        }
        if (outcome == Outcome::Recorded && input_ && status != 0) outcome = Outcome::AudioFailed;
    }
    const int closed = writer_ ? writer_->CloseWrite() : int(Berr::NotOpen);
    writer_.reset();
    // The encoder's buffers (a 1080p encoder with its threads frees hundreds of megabytes)
    // go back to the system rather than staying with the allocator's arenas.
    ::malloc_trim(0);
    // A file removed with its folder while it was written is written into nothing.
    if (outcome == Outcome::Recorded && !PartialFileExists(partial_)) outcome = Outcome::FolderGone;
    if (cancelled_.load()) {
        RemoveFile(partial_);
        outcome = Outcome::Cancelled;
    } else if (outcome != Outcome::Recorded || closed != 0) {
        RemoveFile(partial_);
        if (outcome == Outcome::Recorded) outcome = Outcome::WriteFailed;
    } else if (!ReplaceWithPartialFile(partial_, path_)) {
        outcome = Outcome::NotReplaced;
    }
    finishOutcome_ = outcome;
    return outcome;
}

void ScreenRecording::CompleteFinish(Outcome outcome) {
    if (finished_) return;
    poll_.stop();
    if (finisher_.joinable()) finisher_.join();
    finishing_ = false;
    finished_ = true;
    outcome_ = outcome;
    {
        const std::lock_guard hold(previewLock_);
        newestFresh_ = false;
    }
    audio_.reset();
    startFormat_.reset();
    {
        // The slots' pages the recording made present beyond the prepared ones go back to the
        // system (no slot is in use between recordings).
        const std::lock_guard hold(lock_);
        if (slots_) slots_->Release();
    }
    if (input_) {
        // An input taken over from the running one goes back to it, still running, for the next
        // recording.
        if (!inputHandedOver_ || !runningInput_.TakeBack(input_)) {
            input_->Stop();
            input_->Close();
        }
        input_ = nullptr;
        inputHandedOver_ = false;
    }
}
