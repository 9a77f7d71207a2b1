#pragma once
// One screen recording: the video writer and its hidden partial file, the sound input with
// its ScreenAudio thread, and the frame clock. The screen recorder's dialog starts it, shows
// its progress and stops it; the recording knows no widgets.
//
// Frames are paced by a timer on the thread's event loop (the UI thread's): a frame is
// composed (through the dialog's composer) no earlier than the next slot of the nominal 30
// frames a second, written with its wall-clock time, and the time until the next slot goes
// back to the event loop. The writer keeps time in frames of the nominal rate, so a frame
// whose stamp fell into the slot of the previous one would be pushed later and the video would
// run longer than the recording.
//
// The sound input starts before the first frame, and the first frame waits until the input
// delivers (at most kSoundWaitMs): a sound server hands over its first block only some time
// after the start. The sound captured before the first frame is dropped, so the file's sound
// begins with its first picture. Pointer presses are watched between frames, so a click that is
// over before the next frame still draws its ring.
//
// The sound thread and the frames share the writer under the ScreenAudio lock, unless the
// writer takes sound and pictures on two threads at once (Bvid::kConcurrentWrites).
//
// The file is written beside the target under a hidden name and takes the target's place
// only when complete, so an existing recording is never lost to a failed one.
//
// UI thread only (the ScreenAudio thread is private).
#include "playback/recorder.h"

#include <QImage>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class DeviceIO;
namespace Desktop {
class PressWatch;
}
namespace Bvid {
class VideoFile;
}

// What the dialog asks of one recording.
struct ScreenRecordingSettings {
    std::wstring path; // the target file; its extension (".mp4", ".wmv") picks the writer
    int width = 0;     // the frames' size
    int height = 0;
    int videoBitRate = 0;      // bits a second
    DeviceIO* input = nullptr; // the sound input, not yet opened; null: no sound
    int audioBitRate = 0;      // bits a second
};

class ScreenRecording {
public:
    // The nominal rate given to the writer and the loop's highest.
    static constexpr double FrameRate = 30.0;
    // How long the first frame waits at most for the sound input's first block (a loopback
    // of a silent, suspended output delivers nothing).
    static constexpr int64_t kSoundWaitMs = 1500;

    enum class Outcome {
        Recorded,       // the file is complete and in place
        NoWriter,       // no writer for the type (the writer's road has said why)
        CannotCreate,   // the file (or its format) could not be created
        AudioNotOpened, // the sound input cannot be opened
        WriteFailed,    // a frame or the end of the file could not be written
        AudioFailed,    // the sound capture failed
        NotReplaced,    // complete, but the target could not be replaced: PartialPath holds it
    };

    // Composes the next frame with the pointer buttons given (left 1, right 2, middle 4:
    // pressed now or since the previous frame) and returns it, the settings' size, ARGB32;
    // valid until the next call. Null fails the recording.
    using Composer = std::function<const QImage*(int buttons)>;
    // After each written frame: its time in seconds from the first.
    using FrameWritten = std::function<void(double seconds)>;
    // The frame loop ended by itself (StopAfterSeconds or a failure), called from the event
    // loop after the frame; the owner then calls Finish.
    using Ended = std::function<void()>;

    ScreenRecording(Composer composer, FrameWritten written, Ended ended);
    // Stops and finishes a running recording (the file is kept as Finish keeps it).
    ~ScreenRecording();
    ScreenRecording(const ScreenRecording&) = delete;
    ScreenRecording& operator=(const ScreenRecording&) = delete;

    // Creates the writer and the partial file and opens the input; on Recorded the first frame
    // follows from the event loop. Any other outcome leaves nothing behind.
    Outcome Start(const ScreenRecordingSettings& settings);
    // Ends the frame loop (no Ended call); does nothing when it has ended.
    void Stop();
    // After the loop: ends the sound thread, stops and closes the input, finishes the file and
    // puts it in place (deleted on a failure). Returns the recording's outcome; idempotent.
    Outcome Finish();

    [[nodiscard]] bool Running() const noexcept { return running_; }
    [[nodiscard]] int FramesWritten() const noexcept { return frames_; }
    [[nodiscard]] const std::wstring& Path() const noexcept { return path_; }
    [[nodiscard]] const std::wstring& PartialPath() const noexcept { return partial_; }
    // The sound's peaks since the previous call (8 floats) and the input's channel count (0:
    // no sound).
    const float* TakePeaks(int& channels);
    // Ends the loop once a frame at or after this time is written (0: never).
    double StopAfterSeconds = 0;

private:
    void Frame();
    void EndLoop(Outcome failure, bool notify);
    void ScheduleNext();

    Composer composer_;
    FrameWritten written_;
    Ended ended_;
    Bbase::Owned<Bvid::VideoFile> writer_;
    std::unique_ptr<ScreenAudio> audio_;
    std::unique_ptr<Desktop::PressWatch> presses_;
    DeviceIO* input_ = nullptr;
    int channels_ = 0;
    std::wstring path_;
    std::wstring partial_;
    QTimer timer_;
    std::shared_ptr<char> alive_ = std::make_shared<char>(0); // for the queued Ended call
    Outcome outcome_ = Outcome::Recorded;
    bool concurrent_ = false; // the writer takes sound and pictures on two threads at once
    bool running_ = false;
    bool finished_ = true;
    int frames_ = 0;
    int64_t started_ = 0;   // the clock at Start, ms
    int64_t start_ = 0;     // the clock at the first frame, ms
    int64_t lastSlot_ = -1; // the nominal slot of the last frame
    float noPeaks_[ScreenAudio::Channels] = {};
};
