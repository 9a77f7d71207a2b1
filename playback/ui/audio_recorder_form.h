#pragma once
// The audio recorder window: records one input (a capture device, a source of the sound
// server, or the "LOOPBACK" of an output) into a new audio file while a meter, a scrolling
// level strip and the elapsed time show what comes in; the finished file can be added to the
// project. Modeless and always on top; closing hides it, so one window serves the whole run.
//
// The recording itself runs on an AudioRecorder thread; the window's 25 ms timer shows its
// progress and, once the thread has ended, finishes the recording (the file is written to a
// hidden partial file beside the target and takes the target's place only when complete).
//
// UI thread only.
#include "platform/ui/baseform.h"
#include "playback/deviceio.h"
#include "project/meter.h"

#include <QImage>
#include <QTimer>
#include <memory>
#include <string>

class AudioRecorder;
class RunningInput;
class MeterView;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

class TAudioRecorderForm : public TBaseForm {
public:
    // The file type items and the writers behind them, in the order of the Type box.
    static const wchar_t* const TypeHints[5];

    explicit TAudioRecorderForm(QWidget* owner);
    ~TAudioRecorderForm() override;

    // Starts a recording, or stops the running one (the timer then finishes it).
    void RecordClick();
    // Every 25 ms: meter decay, elapsed time, level strip, and the end of a recording.
    void TimerTimer();
    void InputChange();
    void VolumeChange();
    // The save dialog for the base file name.
    void FolderMouseDown();
    // While recording asks whether to stop; false keeps the window (and the recording).
    bool FormCloseQuery();

    [[nodiscard]] bool IsRecording() const noexcept { return recorder_ != nullptr; }
    // The path being recorded to (or last recorded to).
    [[nodiscard]] const std::wstring& RecordingPath() const noexcept { return path_; }
    // The status of the last finished recording (0: it ended normally).
    [[nodiscard]] int LastStatus() const noexcept { return lastStatus_; }
    // The chosen input runs and has delivered sound, which a recording pressed now holds from
    // the press on.
    [[nodiscard]] bool InputDelivers() const;
    [[nodiscard]] const QImage& WaveformPicture() const noexcept { return waveform_; }
    [[nodiscard]] Meter& Levels() noexcept { return meter_; }

    QFrame* Rectangle;
    QPushButton* Record;
    QWidget* MetersBox;
    MeterView* Meters;
    QLabel* Elapsed;
    QLabel* Waveform;
    QLabel* InputLabel;
    QComboBox* Input;
    QSlider* Volume;
    QLabel* InFormat;
    QLabel* BaseName;
    QLineEdit* Folder;
    QComboBox* Type;
    QCheckBox* AutoName;
    QCheckBox* AddToProject;
    QCheckBox* SynchronizePlayback;
    QTimer Timer;

    void done(int result) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The chosen input runs while the window shows, so that a recording's sound begins at its
    // press.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void SaveSettings();
    void SetRecordingLook(bool recording);
    void FinishRecording();
    void PaintStrip(float level);
    [[nodiscard]] DeviceIO* SelectedDevice() const;

    DeviceList devices_;
    std::unique_ptr<AudioRecorder> recorder_;
    DeviceIO* device_ = nullptr; // the device being recorded (in devices_)
    // The chosen input, opened and running ahead of the press while the window shows.
    std::unique_ptr<RunningInput> running_;
    bool handedOver_ = false; // device_ came from running_
    Meter meter_;
    QImage waveform_;
    std::wstring basePath_;
    std::wstring path_;    // the target
    std::wstring partial_; // the hidden file written while recording
    int lastStatus_ = 0;
    bool inTimer_ = false;
    bool settingsDue_ = false; // the settings are written once the press is answered
    int ticks_ = 0;            // timer ticks of the running recording
};

// Creates the window the first time (it lives until FreeAudioRecorder), shows it in its normal
// state and brings it to the front.
void ShowAudioRecorder(QWidget* owner);
// When the window exists, asks it (a recording may be running) whether the program may close.
bool AudioRecorderCloseQuery(bool canClose);
// The window, or null when it was never opened.
[[nodiscard]] TAudioRecorderForm* AudioRecorderForm() noexcept;
// Stops any recording and frees the window (at program end).
void FreeAudioRecorder();
