#pragma once
// One screen recording: the video writer and its hidden partial file, the sound input with
// its ScreenAudio thread, and the frames. The screen recorder's dialog starts it, passes on
// what its controls say, shows its progress and newest picture and stops it; the recording
// knows no widgets.
//
// The frames run through threads of the recording's own, so that a recording keeps up with
// the clock whatever the user-interface thread does, also on a machine whose cores are all
// busy, where each thread gets only its share of a core:
//  - the clock thread does the least: at each slot of the nominal 30 frames a second it takes
//    the pointer's presses and the dialog's settings, hands the slot with its time and a free
//    picture to an idle composer and queues the slot;
//  - kComposers composer threads, each with a ScreenComposer (and display connection) of its
//    own, grab the capture rectangle, compose the frame (pointer, glass, inset, click ring,
//    shared by all) into a picture of their own and convert it into the slot's 4:2:0 planes.
//    The grabs are made in turn, in the order of the slots (whichever composer the scheduler
//    runs first), so that no frame shows an earlier screen than the one before it; the drawing
//    and the conversion go on side by side
//    (the MP4 and WMV writers take them; for a writer of 32-bit pictures the encode thread
//    makes them one again); one frame's composing, which waits for the X server's copy, may
//    take longer than a slot while the others go on;
//  - the encode thread writes the queued frames in slot order, and the encoder's own threads
//    take a share of the machine beside it.
// All run at the process's priority; the clock thread asks the scheduler for short turns, so that
// on a busy machine it is picked soon after its wake-up. At most kQueuedFrames frames
// (kQueuedPlanes in planes) wait beside those being composed and the one being encoded.
//
// What a recording needs before its first frame is made ahead of the press, in the background,
// by Prepare (the dialog calls it once it shows and when the output size changes), within
// kPreparedBytes: the slots' memory (mapped, the first slots' pages made present, on large pages
// where the system gives them) and the composers that fit, at least the one that grabs the
// press's frame, each of which has grabbed and composed once, so that its capture and drawing
// are ready. The other composers start with the first recording and take slots once they have
// grabbed once; the other slots' pages come as the recording first uses them, and go back to the
// system after it. The composers stay between recordings and go with Unprepare or the object, so
// a recording starts grabbing at once: its clock starts at the press, beside the writer's start
// (which on a busy machine may take a second or more; the frames meanwhile wait for it), and the
// first slot is never dropped. The dialog's preview gets copies of composed pictures. What the
// encoder freed goes back to the system at the end of each recording. A slot whose time has come
// waits for an idle composer and a free picture; when the clock thread itself wakes late, the slots
// it overslept are handed out together, each with its own time, and composed from the screen as it
// is then (in their order). A slot still waiting kCatchUpSlots slots after its time is dropped
// and counted, and so is one whose grab comes that late while the newest slot handed out is still
// in time (when all are as late, each is grabbed however late, so that the pictures follow the
// screen whatever the load): every
// written frame keeps its slot's time, so the file's timing stays right and the frame before a
// gap simply shows longer. An encoder that falls behind (on a busy machine) thins the slots
// evenly, the more the longer its queue (kThinStep), so that a picture is held a few slots at
// most rather than while a full queue lets no grab through. The writer keeps time in frames of
// the nominal rate, so two frames never share a slot.
//
// Stop ends the grabbing at the press, timed by the X server's stamp of it (the window may get
// to it seconds later on a busy machine): a composer whose grab would come after it gives its
// slot up, the encoder leaves out what was grabbed after it and still waits, and the last
// picture before it stays until the slot of the press, so the file lasts from press to press
// with nothing of the screen after it. The queued frames are then written
// and the file finished on a thread of its own (FinishInBackground), so the dialog answers at
// once.
//
// The sound input is opened and runs from before the press (PrepareInput, when the dialog opens
// and when an input is chosen): a sound server may hand over a new stream's first block only a
// second or more after its start. The recording takes the running input over with what it
// captured from the press on, so the sound begins at the press as the picture does. An input
// opened only at the press gets silence until its first block, so the picture never waits for
// the sound and the two keep time. At the end the
// sound is cut or filled with silence to the end of the last frame, so both streams are equally
// long. Pointer presses are taken from
// the X server's events between frames (polled where the server lacks XInput 2), so a click of
// any length that is over before the next frame still draws its ring, where it went down.
//
// The sound thread and the encode thread share the writer under the ScreenAudio lock, unless
// the writer takes sound and pictures on two threads at once (Bvid::kConcurrentWrites).
//
// The file is written beside the target under a hidden name and takes the target's place
// only when complete, so an existing recording is never lost to a failed one.
//
// The public calls and the callbacks run on the thread that made the recording (the UI
// thread); the start, grab, encode, finishing and sound threads are private.
#include "playback/recorder.h"
#include "playback/screen_composer.h"

#include <QImage>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class DeviceIO;
namespace Desktop {
class PressWatch;
}
namespace Bvid {
class VideoFile;
class Format;
} // namespace Bvid

// What the dialog asks of one recording.
struct ScreenRecordingSettings {
    std::wstring path; // the target file; its extension (".mp4", ".wmv") picks the writer
    int width = 0;     // the frames' size
    int height = 0;
    int videoBitRate = 0;      // bits a second
    DeviceIO* input = nullptr; // the sound input, not yet opened; null: no sound
    int audioBitRate = 0;      // bits a second (0, or one the writer refuses: the writer's own)
    Desktop::Rect area;        // the capture rectangle at the start
    ComposeSettings compose;   // the overlays at the start
    // Ends the recording once a frame at or after this time is written (0: never).
    double stopAfterSeconds = 0;
    // The press that started the recording: its first frame's time (default: Start's own).
    std::chrono::steady_clock::time_point pressed{};
};

class PictureMemory;

class ScreenRecording {
public:
    using Clock = std::chrono::steady_clock;
    // The nominal rate given to the writer, and the grab clock's.
    static constexpr double FrameRate = 30.0;
    // Composed frames waiting for the encoder, at most (half a second): enough to ride out a
    // key frame, whose encoding takes several slots' time on a busy machine, and the encoder's
    // turns lost to other work on the same cores.
    static constexpr int kQueuedFrames = 15;
    // The same for a writer that takes 4:2:0 planes, whose frames take under half the memory
    // (two seconds, in 200 MB at 1080p): enough also for the encoder's start, whose threads
    // first touch their memory while the clock runs, which on a busy machine (or a virtual one,
    // where a first touch costs most) takes over a second of the encoder's share.
    static constexpr int kQueuedPlanes = 60;
    // Threads that grab and compose frames side by side.
    static constexpr int kComposers = 4;
    // The memory made ahead of a press, at most (but for one composer at any size): the
    // composers that fit in it (a picture of the frame's size and a grab of the capture
    // rectangle each) and the first slots.
    static constexpr size_t kPreparedBytes = size_t(64) << 20;
    // How many slots late a slot may still get its frame (a tenth of a second and a little):
    // the clock thread's late wake-ups on a busy machine and a composer or picture freed a
    // little late cost no frames, while a frame never shows the screen much later than its
    // time.
    static constexpr int kCatchUpSlots = 4;
    // The last slots of a recording that each get a picture, the one before a gap again: an
    // encoder that reorders its pictures (B-frames) has the container time the pictures' end by
    // the spacing of the last few, and a gap among them would end the pictures in the file
    // before their last one is over, and before the sound.
    static constexpr int kEndSlots = 6;
    // Once the encoder runs, every kThinStep frames waiting for it make the clock grab one slot
    // fewer in turn: every second slot from kThinStep on, every third from twice that, ...
    static constexpr int kThinStep = 12;
    // Which slots the clock grabs while the encoder is behind: one at least every `stride`
    // slots, counted from the last one grabbed, so that the pictures stay evenly spread while
    // the stride changes with the queue and after slots that went without a frame.
    class Thinning {
    public:
        // Whether slot `slot` is grabbed, with `queued` frames waiting (asked in slot order;
        // slots may be left out).
        [[nodiscard]] bool Wanted(int64_t slot, int queued) const noexcept {
            const int64_t stride = 1 + queued / kThinStep;
            return last_ < 0 || slot <= 0 || slot - last_ >= stride;
        }
        // A slot was handed out for grabbing.
        void Took(int64_t slot) noexcept { last_ = slot; }

    private:
        int64_t last_ = -1;
    };
    // The pictures: the queued ones, the one being encoded and those being composed.
    static constexpr int kPictures = kQueuedFrames + 1 + kComposers;
    static constexpr int kPlanePictures = kQueuedPlanes + 1 + kComposers;

    enum class Outcome {
        Recorded,       // the file is complete and in place
        NoWriter,       // no writer for the type (the writer's road has said why)
        NotSupported,   // the type cannot hold the size or the sound asked for: Refusal says why
        CannotCreate,   // the file (or its format) could not be created
        AudioNotOpened, // the sound input cannot be opened
        WriteFailed,    // a frame or the end of the file could not be written
        ScreenFailed,   // a grabbed picture could not be composed or held (no memory for it)
        AudioFailed,    // the sound capture failed
        NotReplaced,    // complete, but the target could not be replaced: PartialPath holds it
        FolderGone,     // the partial file (or its folder) was removed while recording
        Cancelled,      // stopped by a press from before its start: nothing was kept
    };

    // Progress, from the event loop a few times a second while recording: the clock's time in
    // seconds from the press (also while the encoder is behind).
    using FrameWritten = std::function<void(double seconds)>;
    // The recording ended by itself (stopAfterSeconds or a failure), called from the event
    // loop once every queued frame is written; the owner then calls Finish.
    using Ended = std::function<void()>;

    ScreenRecording(FrameWritten written, Ended ended);
    // Stops and finishes a running recording (the file is kept as Finish keeps it).
    virtual ~ScreenRecording();
    ScreenRecording(const ScreenRecording&) = delete;
    ScreenRecording& operator=(const ScreenRecording&) = delete;

    // Makes the pictures for frames of width x height and starts the composers on the capture
    // rectangle, in the background; the next Start finds them ready. Nothing happens when they
    // are made for that size already; a running recording keeps its own. Call on the UI thread.
    void Prepare(int width, int height, const Desktop::Rect& area, const ComposeSettings& compose);
    // Ends the composers and frees the pictures (not while recording).
    void Unprepare();
    // Opens and starts the sound input ahead of the press (null: no sound), so that a
    // recording with it begins with the sound of its press; a recording gives it back running.
    // Not while recording. False: it cannot be opened now (Start tries again and says so).
    bool PrepareInput(DeviceIO* input);
    // The memory the prepared pictures hold, in bytes (0: none).
    [[nodiscard]] size_t PreparedBytes() const noexcept { return preparedBytes_; }
    // The prepared pictures are made, every composer has composed once, the writers' libraries
    // are loaded (Prepare has them loaded on a thread of their own) and the prepared sound input
    // (if any) has delivered its first block.
    [[nodiscard]] bool Ready();

    // Creates the writer, opens the input and starts the threads (after Prepare for the frames'
    // size when it is not prepared yet); the first frame is the screen at the press. The partial
    // file is made and the encoder opened on a thread of the recording's own, so Start returns
    // at once: a file that cannot be made (or a running input that cannot be opened anew then)
    // ends the recording by itself (Ended), and Finish answers CannotCreate (AudioNotOpened)
    // with nothing left behind. Any other outcome but Recorded comes from Start itself and
    // leaves nothing behind. A size, frame rate or the input's rate or channels that the
    // writer's format cannot take as they are is found before anything starts: NotSupported (a
    // bit rate it refuses keeps the writer's own).
    Outcome Start(const ScreenRecordingSettings& settings);
    // Why the last Start answered NotSupported, in words for the user.
    [[nodiscard]] const std::wstring& Refusal() const noexcept { return refusal_; }
    // Ends the grabbing at once (no Ended call): frames grabbed before `pressed` (the Stop
    // press; default: now) are still written, nothing grabbed after it is, and a recording
    // stopped before its first frame still grabs that one. A press from before the recording's
    // own start (a start that waited for the previous file) stops it with nothing kept: the
    // outcome is Cancelled and no file is made. Does nothing when it has ended.
    void Stop(Clock::time_point pressed = {});
    // Stops and finishes in the background: the queued frames are written, the sound thread
    // ends and the file is finished and put in place (deleted on a failure) on a thread of its
    // own, so the caller's window goes on at once; then, from the event loop, the input is
    // stopped and closed (or goes back to run ahead of the next press) and `done` is called
    // with the outcome. Finishing() until then. Nothing happens when it is finished or being
    // finished.
    using Finished = std::function<void(Outcome)>;
    void FinishInBackground(Finished done);
    // Stops and finishes as FinishInBackground does, waiting for it (a finishing begun in the
    // background then makes no call). Returns the recording's outcome; idempotent.
    Outcome Finish();
    // Being finished in the background.
    [[nodiscard]] bool Finishing() const noexcept { return finishing_; }

    // What the dialog's controls say now; the next frame follows them.
    void SetComposeSettings(const ComposeSettings& settings);
    void SetCaptureRect(const Desktop::Rect& rect);
    // Copies the newest composed frame into `picture` when there is one newer than the last
    // taken.
    bool TakePicture(QImage& picture);

    [[nodiscard]] bool Running() const noexcept { return running_; }
    // Started and not yet finished (also while being finished).
    [[nodiscard]] bool Active() const noexcept { return !finished_; }
    [[nodiscard]] int FramesWritten() const noexcept {
        return written_.load(std::memory_order_relaxed);
    }
    // Slots of the clock without a frame so far: the grab came late or the encoder was behind.
    [[nodiscard]] int FramesDropped() const noexcept {
        return dropped_.load(std::memory_order_relaxed);
    }
    [[nodiscard]] const std::wstring& Path() const noexcept { return path_; }
    [[nodiscard]] const std::wstring& PartialPath() const noexcept { return partial_; }
    // The sound's peaks since the previous call (8 floats) and the input's channel count (0:
    // no sound).
    const float* TakePeaks(int& channels);

protected:
    // The clock thread's wait until slot `slot` is due at `due`, cut short by a stop or, while
    // slots wait, by a composer or picture set free. A test may make the clock late here.
    virtual void AwaitSlot(int64_t slot, Clock::time_point due);
    // A composer is about to grab the screen for slot `slot` (on its own thread). A test may
    // hold it here.
    virtual void BeforeGrab(int64_t /*slot*/) {}

private:
    struct Queued {
        // 4:2:0 planes, or a composed picture's rows (slotBytes_); null: the picture written
        // before, again.
        uint8_t* picture = nullptr;
        double seconds = 0;
        int64_t slot = 0;
        bool ready = false; // composed, or given up
        bool skip = false;  // given up: its grab would have come after the Stop press
    };
    // A slot handed to a composer.
    struct Job {
        Queued* frame = nullptr; // in queue_ (a deque keeps its elements in place)
        ComposeSettings settings;
        Desktop::Rect area;
        int buttons = 0;
        bool pressed = false;
        QPoint at;
        int64_t nowMs = 0;
        std::chrono::steady_clock::time_point due; // the slot's time
        int64_t turn = 0;   // its place among the slots handed out: the order of the grabs
        bool early = false; // composed at the press, before the writer was ready
    };

    void GrabLoop();
    // Prepare's thread: the slots' memory, `present` bytes of it made present.
    void MakePictures(int width, int height, size_t present);
    void ComposeLoop(int index);
    // Composer threads: a composed picture into a slot's memory.
    void Store(const QImage& composed, uint8_t* slot) const;
    // Encode thread: writes one slot.
    int Write(const Queued& frame);
    void EncodeLoop();
    // Wakes every thread that waits (after a stop or a composer's start).
    void WakeAll();
    // Cuts the clock thread's wait short.
    void WakeClock();
    // Composer and encode threads: a composer or a picture was set free.
    void Freed();
    // Grab and encode threads: ends the frames with a failure (the first one counts).
    void Fail(Outcome failure);
    // UI thread: looks at the threads' progress and end.
    void Poll();
    void EndLoop(Outcome failure, bool notify);
    void JoinThreads();
    // UI thread: a start that failed after the clock began ends the grabbing.
    void AbandonStart();
    // UI thread, or the finishing thread after a Stop: once the file is made, starts the sound
    // and the encoder on it; else what the start failed with (nothing is left behind).
    Outcome CompleteStart();
    // Sets the end of the sound (the end of the last frame) and ends the sound thread's capture.
    static void EndSound(ScreenAudio& audio, double seconds);
    // After Stop, on any thread: waits for the grab and encode threads and the sound thread and
    // finishes the file; returns the outcome.
    Outcome FinishFile();
    // UI thread, after FinishFile: the input and the state.
    void CompleteFinish(Outcome outcome);

    FrameWritten progress_;
    Ended ended_;
    Bbase::Owned<Bvid::VideoFile> writer_;
    std::unique_ptr<ScreenAudio> audio_;
    // The sound input, running between recordings; a recording takes it over.
    RunningInput runningInput_;
    bool inputHandedOver_ = false; // input_ came from runningInput_
    std::unique_ptr<Desktop::PressWatch> presses_;
    DeviceIO* input_ = nullptr;
    int channels_ = 0;
    std::wstring path_;
    std::wstring partial_;
    std::wstring refusal_; // why the last Start was refused
    int width_ = 0, height_ = 0;
    bool slotPlanes_ = false;              // the slots hold 4:2:0 planes
    bool writerPlanes_ = false;            // the writer takes them (known once it is created)
    int planeWidth_ = 0, planeHeight_ = 0; // the frames' even size
    std::vector<uint8_t> picture_;         // encode thread: planes made a 32-bit picture again
    size_t slotBytes_ = 0;                 // one queued picture
    double stopAfter_ = 0;
    QTimer poll_;
    std::shared_ptr<char> alive_ = std::make_shared<char>(0); // for the queued Ended call
    Outcome outcome_ = Outcome::Recorded;
    bool concurrent_ = false; // the writer takes sound and pictures on two threads at once
    bool running_ = false;
    bool finished_ = true;
    bool finishing_ = false;                // FinishInBackground's thread runs
    std::atomic<bool> finisherDone_{false}; // its file is done: the UI thread completes
    std::thread finisher_;
    Finished finishedCall_;
    // The start's thread makes the file and opens the encoder (a press returns at once); the
    // rest of the start waits for it. Its members are the start thread's until starterDone_.
    bool starting_ = false;
    std::thread starter_;
    std::atomic<bool> starterDone_{false};
    Bbase::Owned<Bvid::VideoFile> startWriter_;
    Bbase::Owned<Bvid::Format> startFormat_;
    std::wstring startPartial_; // the partial file made; empty: it could not be made
    DeviceIO* startInput_ = nullptr;
    bool startRunning_ = false; // startInput_ runs ahead of the press (runningInput_)
    int startRate_ = 0, startChannels_ = 0;
    bool startFolderExisted_ = false;           // the target's folder, at the press
    Outcome finishOutcome_ = Outcome::Recorded; // set by FinishFile
    float noPeaks_[ScreenAudio::Channels] = {};
    // The peaks last taken, copied under the sound thread's lock: the meter reads them after it.
    float takenPeaks_[ScreenAudio::Channels] = {};

    std::thread grabber_, encoder_;
    std::vector<std::thread> composers_; // started and joined by the clock thread
    std::thread preparer_;
    std::shared_ptr<ClickRing> ring_ = std::make_shared<ClickRing>(); // shared by the composers
    int preparedWidth_ = 0, preparedHeight_ = 0;                      // 0: nothing prepared
    size_t preparedBytes_ = 0;
    Clock::time_point pressed_{};
    int polls_ = 0;

    // Between the threads, under lock_.
    std::mutex lock_;
    std::condition_variable wake_; // a slot handed out, a frame composed, a picture freed, a stop
    // The clock thread's own wake-up, under a lock of its own that no other thread holds for
    // longer than setting the flag: a stop, a composer ready and, only while slots wait for them
    // (clockWaits_), a composer or picture set free. Nothing that happens every frame wakes it.
    std::mutex clockLock_;
    std::condition_variable clockWake_;
    bool clockWoken_ = false;
    std::atomic<bool> clockWaits_{false};
    std::deque<Queued> queue_; // in slot order, composed or being composed
    std::vector<Job> jobs_;    // per composer; frame null: idle
    std::vector<bool> up_ = std::vector<bool>(kComposers, false); // per composer: takes slots
    int composersReady_ = 0;
    int preparedComposers_ = kComposers; // made before a press; the others start with a recording
    int64_t handed_ = 0;                 // slots handed out in this recording
    int64_t grabTurn_ = 0;               // the turn of the slot that may grab now
    Clock::time_point newestDue_{};      // the time of the newest slot handed out
    bool composerBroken_ = false;        // a composer ended on a failure: prepare anew
    bool stopComposers_ = false;
    bool picturesMade_ = false;
    bool recordingNow_ = false; // between Start and the end of the grabbing
    // At the press the first composer grabs the first frame at once, while the writer starts on
    // the UI thread; the first slot then takes that picture.
    bool grabNow_ = false;
    bool grabbedEarly_ = false;
    int64_t areaVersion_ = 0;              // counts changes of area_ (idle composers follow them)
    std::vector<uint8_t*> free_;           // queued pictures' memory not in use
    std::unique_ptr<PictureMemory> slots_; // freed by Unprepare
    size_t slotCapacity_ = 0;              // bytes of slots_
    bool stopGrab_ = false;
    bool grabDone_ = false;
    double grabEnd_ = 0;               // once grabDone_: the end of the last frame, in seconds
    int64_t lastComposed_ = -1;        // the newest slot composed
    bool thinning_ = false;            // the encoder runs: a long queue thins the slots
    Thinning thin_;                    // clock thread
    ScreenAudio* liveAudio_ = nullptr; // the sound thread, once the writer is made
    bool stopEncode_ = false;
    Outcome failure_ = Outcome::Recorded;
    ComposeSettings compose_;
    Desktop::Rect area_;
    bool areaChanged_ = false;
    // The newest composed picture for the dialog, under previewLock_: one of the composers'
    // pictures, traded for the one a composer has just composed when the dialog asks.
    std::mutex previewLock_;
    QImage newest_;
    bool newestFresh_ = false;
    std::atomic<bool> wantPicture_{false};
    std::atomic<bool> framesEnded_{false};  // no more frames will be written
    std::atomic<bool> stopGrabbing_{false}; // Stop was pressed: no grab begins
    std::atomic<int64_t> stopSlot_{0};      // the slot of the Stop press
    std::atomic<bool> cancelled_{false};    // stopped by a press from before the start
    int64_t writing_ = -1;                  // under lock_: the newest slot the encoder took
    std::atomic<int> written_{0}, dropped_{0};
};
