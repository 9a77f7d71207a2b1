#pragma once
// The screen recorder dialog: records all displays, one display, the foreground window, any
// visible window or a custom rectangle into an MP4 or WMV file at a chosen output size, with
// the pointer, an optional magnifying glass, picture-in-picture inset and click rings, and
// optionally the sound of an input (the loopback of an output records what the computer
// plays). Three system-wide hot keys (Ctrl+Alt+letter) toggle the inset and the glass and
// start or stop recording, also while the program's windows are hidden.
//
// While idle a 100 ms timer asks for a picture and shows the newest one composed (on a thread
// of its own: the window's thread neither grabs nor scales the screen). A recording is a
// ScreenRecording (playback/screen_recording.h), which grabs, composes and writes its frames on
// threads of its own; the dialog starts and stops it, passes on the controls' settings and the
// capture rectangle on the same timer, and shows its newest frame, its time and its sound level.
// With "Hide Clipmere when recording" the dialog hides while recording and comes back when the
// recording ends.
//
// UI thread only.
#include "platform/ui/baseform.h"
#include "playback/deviceio.h"
#include "playback/screen_composer.h"
#include "playback/screen_recording.h"
#include "project/meter.h"

#include <QImage>
#include <QTimer>
#include <chrono>
#include <memory>
#include <string>

class MeterView;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QEventLoop;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSlider;
class QSpinBox;
class QTabWidget;
class ColourButton;
class PreviewImage;
class SelectionBox;

class TScreenRecorderForm : public TBaseForm {
public:
    explicit TScreenRecorderForm(QWidget* owner);
    ~TScreenRecorderForm() override;

    // Starts a recording, or stops and finishes the running one.
    void RecordClick(bool fromButton);
    // A system-wide hot key: PIPKey toggles the inset, MagnifyKey the glass, RecordKey starts
    // or stops recording; other keys are ignored.
    void HotKey(unsigned virtualKey);
    // The idle preview: asks for the next picture and shows the newest one composed.
    void ComposeFrame();
    // As ComposeFrame, and waits for the picture it asks for (tests).
    void ComposeFrameAndWait();
    [[nodiscard]] QRect CustomAreaRect() const;
    void Tick();

    [[nodiscard]] bool IsRecording() const noexcept { return recording_ && recording_->Running(); }
    // The dialog hid itself for the running recording (its modal loop has ended).
    [[nodiscard]] bool HiddenWhileRecording() const noexcept {
        return hiddenForRecording_ && IsRecording();
    }
    // A recording's pictures and composers are made (they are made in the background when the
    // dialog opens and when the output size changes), and no recording's file is still being
    // finished.
    [[nodiscard]] bool RecordingReady() const {
        return recording_ && !recording_->Active() && recording_->Ready();
    }
    // A recording has stopped (by a press or by itself) and its file is not yet finished (it is
    // finished in the background: the window goes on).
    [[nodiscard]] bool IsFinishing() const noexcept {
        return recording_ && recording_->Active() && !recording_->Running();
    }
    // Runs the events until a recording that hid the dialog ends.
    void WaitWhileHidden();
    [[nodiscard]] const QImage& Picture() const noexcept { return image_; }
    [[nodiscard]] const std::wstring& RecordingPath() const noexcept { return path_; }
    // Ends a recording started after this is set once a frame at or after this time is written
    // (tests; 0: never).
    double StopAfterSeconds = 0;
    // Frames written by the last recording (so far, while it runs), and the slots of its
    // clock that went without a frame.
    [[nodiscard]] int FramesWritten() const noexcept { return framesWritten_; }
    [[nodiscard]] int FramesDropped() const noexcept { return framesDropped_; }

    // Preview
    QGroupBox* Preview;
    QScrollArea* ScrollBox;
    QFrame* Screen;
    PreviewImage* Image;
    SelectionBox* PIPSize;
    QTabWidget* TabControl;
    // Video Settings
    QComboBox* Windows;
    QSpinBox* AreaLeft;
    QSpinBox* AreaTop;
    QSpinBox* AreaWidth;
    QSpinBox* AreaHeight;
    QSlider* AreaLeftTrack;
    QSlider* AreaTopTrack;
    QSlider* AreaWidthTrack;
    QSlider* AreaHeightTrack;
    QGroupBox* OutputFile;
    QComboBox* Resolution;
    QSpinBox* Bitrate;
    // Audio Settings
    QComboBox* AudioInput;
    QLabel* InFormat;
    QLabel* LQ;
    QComboBox* AudioQuality;
    QLabel* LVolume;
    QSlider* Volume;
    QWidget* MetersBox;
    MeterView* Meters;
    // Overlays & Effects
    QCheckBox* PIP;
    QComboBox* PIPKey;
    QCheckBox* Magnify;
    QComboBox* MagnifyKey;
    ColourButton* MagnifyColour;
    QSpinBox* MagnifySize;
    QDoubleSpinBox* Magnification;
    QCheckBox* ClickAnimation;
    ColourButton* ClickColour;
    QSpinBox* ClickSize;
    // Beside and below the pages
    QFrame* Rectangle;
    QPushButton* Record;
    QComboBox* RecordKey;
    QLabel* Elapsed;
    QLabel* BaseName;
    QLineEdit* Folder;
    QComboBox* Type;
    QCheckBox* AutoName;
    QCheckBox* AddToProject;
    QCheckBox* Hide;
    QTimer Timer;

    void done(int result) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    // Asks once (after the dialog's first paint) for the preview's first frame and the recording's
    // preparation.
    void PrepareSoon();
    bool prepareAsked_ = false;
    void BuildControls();
    // `all`: the virtual screen, as the construction read it.
    void ReadSettings(const Desktop::Rect& all);
    void WriteSettings();
    void SetHotKeys();
    void SetHotKey(QComboBox* box);
    void WindowsChange();
    void AreaChange(bool fromTrack);
    void ResolutionChange();
    void AudioInputChange(bool fromBox);
    void HideChange();
    void FolderMouseDown();
    void MagnifyChange();
    void PIPChange();
    bool FormCloseQuery();
    // Takes a list of targets made since the last tick and applies it, and asks for a new one
    // every second.
    void FollowTargets();
    // Asks for the targets to be listed anew and applies the list at hand.
    void RefreshTargets();
    // The list into the Windows box (when it changed) and the capture rectangle from the
    // chosen target.
    void ApplyTargets();
    // The target at index; any index out of the list gives the first, "All Displays".
    [[nodiscard]] const Desktop::WindowList::Window& Target(int index) const;
    void SetAreaControls(const QRect& r);
    [[nodiscard]] DeviceIO* SelectedInput() const;
    void ShowProgress(double seconds);
    // Stops the running recording: the dialog's look and the windows at once, the file in the
    // background ("Finishing..." until it is complete).
    void StopRecording(std::chrono::steady_clock::time_point pressed = {});
    // The time of an input event stamped `serverMs` by the X server, on the recording's clock
    // (now for a stamp not of the server's clock).
    [[nodiscard]] static std::chrono::steady_clock::time_point PressTime(unsigned long serverMs);
    // The dialog's and the windows' look of no recording.
    void EndRecordingLook();
    // The recording's file is complete (or failed): its messages, and the project.
    void RecordingFinished(ScreenRecording::Outcome outcome);
    // The status after a Stop that came before the recording began (no file is made).
    void ShowNothingRecorded();
    static constexpr const char* kNothingRecorded = "Nothing was recorded.";
    // Has the recording's pictures and composers made for the output size and capture target.
    void PrepareRecording();
    [[nodiscard]] ComposeSettings CurrentSettings() const;

    PreviewComposer preview_;
    Desktop::Rect captureRect_; // the capture target's rectangle, on the desktop
    std::vector<Desktop::WindowList::Window> targets_; // the list at hand (empty: none yet)
    QImage image_;                                     // the composed frame, the output's size
    std::wstring remembered_;
    int countdown_ = 0;
    QRect storedCustom_;
    DeviceList inputs_;
    Meter meter_;
    std::wstring basePath_;
    std::wstring path_;
    std::unique_ptr<ScreenRecording> recording_;
    QEventLoop* waitingForRecording_ = nullptr;
    bool hiddenForRecording_ = false;
    bool starting_ = false;
    bool closed_ = false; // closed (done): presses start nothing
    // The press that runs the next RecordClick: the Record button's last input (server time)
    // or the hot key's time.
    unsigned long buttonPressMs_ = 0;
    std::chrono::steady_clock::time_point pressAt_{};
    bool waitingToStart_ = false; // pressed while the recording was being prepared
    bool startFromButton_ = false;
    bool hideWarned_ = false;
    bool customEdited_ = false;
    bool areaUpdating_ = false;
    int framesWritten_ = 0;
    int framesDropped_ = 0;
};

// Opens the dialog modally over `owner` and frees it when it closes. Without an X11 display
// it only says that the screen cannot be captured.
void ShowScreenRecorder(QWidget* owner);
