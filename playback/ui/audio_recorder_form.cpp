#include "playback/ui/audio_recorder_form.h"

#include "audiofile/file.h"
#include "audiofile/manager.h"
#include "audiofile/settings.h"
#include "audiofile/timetext.h"
#include "platform/core/paths.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/widgetkit.h"
#include "playback/recorder.h"
#include "playback/ui/meterview.h"
#include "playback/ui/recorder_folder.h"
#include "project/host.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace {

constexpr const wchar_t* kBranch = L"Audio Recorder";
constexpr int kStripWidth = 543;
constexpr int kStripHeight = 44;

TAudioRecorderForm* theForm = nullptr;

constexpr const wchar_t* kCannotCreate = L"An error occurred when creating the file.  Make sure "
                                         L"the base filename and folder are set correctly.";
constexpr const wchar_t* kCannotOpen =
    L"The selected recording input cannot be opened.  Please select a different input.";

std::wstring DefaultBase() {
    return DefaultRecordingBase(SpecialFolder::Music, L"Audio");
}

} // namespace

const wchar_t* const TAudioRecorderForm::TypeHints[5] = {
    L"Wave <Brevix*>", L"Media Foundation <Brevix*>", L"MPEG Audio <Brevix*>", L"Opus <opusplug>",
    L"Windows Media Audio <wmaplug>"};

TAudioRecorderForm::TAudioRecorderForm(QWidget* owner) : TBaseForm(owner) {
    setWindowTitle(QStringLiteral("Audio Recorder"));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    SetHelpKey(QStringLiteral("RecordAudio.html"));
    OkButton()->setText(QStringLiteral("Close"));
    CancelButton()->hide();
    SetClientSize(600, 330);

    QWidget* body = Body();
    auto* column = new QVBoxLayout(body);

    // Record button in its red frame, the meter and the elapsed time.
    auto* top = new QHBoxLayout();
    Rectangle = Named(new QFrame(body), "Rectangle");
    Rectangle->setStyleSheet(RecordFrameStyle(false));
    auto* frameLayout = new QHBoxLayout(Rectangle);
    frameLayout->setContentsMargins(6, 6, 6, 6);
    Record = Named(new QPushButton(QStringLiteral("Record/Stop"), Rectangle), "Record");
    Record->setCheckable(true);
    Record->setMinimumSize(110, 40);
    frameLayout->addWidget(Record);
    top->addWidget(Rectangle);

    MetersBox = Named(new QFrame(body), "MetersBox");
    MetersBox->setStyleSheet(QStringLiteral("QFrame#MetersBox { background-color: #202020; }"));
    auto* metersLayout = new QVBoxLayout(MetersBox);
    metersLayout->setContentsMargins(2, 2, 2, 2);
    Meters = Named(new MeterView(meter_, MetersBox), "Meters");
    Meters->setAccessibleName(QStringLiteral("Level meter"));
    Meters->setMinimumHeight(26);
    metersLayout->addWidget(Meters);
    top->addWidget(MetersBox, 1);

    // A screen reader reads the time itself; what it is, is its description.
    Elapsed = MakeValueLabel(body, "Elapsed", QStringLiteral("00:00:00.0"),
                             QStringLiteral("Elapsed time"));
    QFont big = Elapsed->font();
    big.setPointSize(24);
    Elapsed->setFont(big);
    Elapsed->setStyleSheet(QStringLiteral("color: #FF0000;"));
    top->addWidget(Elapsed);
    column->addLayout(top);

    // The level strip, on black inside a rounded border.
    Waveform = Named(new QLabel(body), "Waveform");
    Waveform->setFixedSize(kStripWidth + 4, kStripHeight + 4);
    Waveform->setStyleSheet(
        QStringLiteral("QLabel { border: 2px solid #808080; border-radius: 4px; }"));
    Waveform->setAccessibleName(QStringLiteral("Level history"));
    waveform_ = QImage(kStripWidth, kStripHeight, QImage::Format_ARGB32_Premultiplied);
    waveform_.fill(0xFF000000u);
    Waveform->setPixmap(QPixmap::fromImage(waveform_));
    column->addWidget(Waveform, 0, Qt::AlignHCenter);

    auto* grid = new QGridLayout();
    InputLabel = Named(new QLabel(QStringLiteral("Input:"), body), "InputLabel");
    Input = Named(new QComboBox(body), "Input", QStringLiteral("Input:"));
    InputLabel->setBuddy(Input);
    grid->addWidget(InputLabel, 0, 0);
    grid->addWidget(Input, 0, 1, 1, 2);
    auto* volumeLabel = new QLabel(QStringLiteral("Volume:"), body);
    Volume = Named(new QSlider(Qt::Horizontal, body), "Volume", QStringLiteral("Volume:"));
    volumeLabel->setBuddy(Volume);
    grid->addWidget(volumeLabel, 1, 0);
    grid->addWidget(Volume, 1, 1, 1, 2);
    InFormat = Named(new QLabel(body), "InFormat");
    grid->addWidget(InFormat, 2, 1, 1, 2);
    BaseName = Named(new QLabel(QStringLiteral("Base filename:"), body), "BaseName");
    Folder = Named(new QLineEdit(body), "Folder", QStringLiteral("Base filename:"));
    Folder->setReadOnly(true);
    // No tip on the screen (the box shows its path); a screen reader says how to change it.
    Folder->setAccessibleDescription(
        QStringLiteral("Click or press Enter to choose the folder and base file name"));
    Folder->installEventFilter(this);
    BaseName->setBuddy(Folder);
    Type = Named(new QComboBox(body), "Type", QStringLiteral("File type"));
    Type->addItems({".WAV", ".M4A", ".MP3", ".OPUS", ".WMA"});
    Type->setEnabled(false);
    grid->addWidget(BaseName, 3, 0);
    grid->addWidget(Folder, 3, 1);
    grid->addWidget(Type, 3, 2);
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);

    AutoName = Named(new QCheckBox(QStringLiteral("Automatic file naming"), body), "AutoName");
    AddToProject = Named(new QCheckBox(QStringLiteral("Add to project after recording"), body),
                         "AddToProject");
    SynchronizePlayback = Named(new QCheckBox(QStringLiteral("Synchronize with playback"), body),
                                "SynchronizePlayback");
    column->addWidget(AutoName);
    column->addWidget(AddToProject);
    column->addWidget(SynchronizePlayback);
    column->addStretch(1);

    meter_.rate = 1000.0f / 25.0f;
    meter_.ceiling = 1.0f;
    Timer.setObjectName(QStringLiteral("Timer"));
    Timer.setInterval(25);

    // Toggled, not clicked: a screen reader's "toggle" changes the state without a click.
    connect(Record, &QPushButton::toggled, this, [this] { RecordClick(); });
    connect(&Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
    connect(Volume, &QSlider::valueChanged, this, [this] { VolumeChange(); });
    disconnect(OkButton(), &QPushButton::clicked, nullptr, nullptr);
    connect(OkButton(), &QPushButton::clicked, this, [this] {
        if (!IsRecording()) done(kResultOk);
    });

    running_ = std::make_unique<RunningInput>();
    // Endpoint inputs, loopbacks of the outputs included.
    ListAudioDevices(devices_, 0, DeviceIO::kWasapi);
    if (devices_.empty()) {
        Record->setEnabled(false);
        ShowError(L"No recording devices are available in this computer.  Please connect a "
                  L"recording device or install an updated sound driver from the computer "
                  L"manufacturer.");
    } else {
        for (const auto& d : devices_)
            Input->addItem(QString::fromStdWString(d->Name()));
        BXRegistry reg(kBranch);
        const int input = Input->findText(QString::fromStdWString(reg.ReadString(L"Input", L"")));
        const int type = Type->findText(QString::fromStdWString(reg.ReadString(L"Type", L"")));
        basePath_ = reg.ReadString(L"Folder", DefaultBase());
        if (basePath_.empty()) basePath_ = DefaultBase();
        AutoName->setChecked(reg.ReadBool(L"AutoName", true));
        AddToProject->setChecked(reg.ReadBool(L"AddToProject", false));
        SynchronizePlayback->setChecked(reg.ReadBool(L"SynchronizePlayback", false));
        Type->setCurrentIndex(type >= 0 ? type : 0);
        Input->setCurrentIndex(input >= 0 ? input : 0);
        InputChange();
    }
    if (basePath_.empty()) basePath_ = DefaultBase();
    Folder->setText(QString::fromStdWString(basePath_));
    connect(Input, &QComboBox::currentIndexChanged, this, [this] { InputChange(); });
}

TAudioRecorderForm::~TAudioRecorderForm() {
    Timer.stop();
    if (settingsDue_) SaveSettings();
    if (recorder_) {
        recorder_->StopRecording();
        const int status = recorder_->Status();
        handedOver_ = recorder_->HandedOver();
        recorder_.reset();
        // The thread finished the file; it takes its place as a complete recording (a file
        // never made is only removed).
        if (status == AudioRecorder::kNotCreated || status == AudioRecorder::kNotOpened)
            RemoveRecording(partial_);
        else if (!partial_.empty())
            ReplaceWithPartialFile(partial_, path_);
    }
    if (handedOver_ && device_ && !running_->TakeBack(device_)) device_->Close();
    running_->Close();
    ClearAudioDeviceList(devices_);
    meter_.box = nullptr;
}

bool TAudioRecorderForm::InputDelivers() const {
    return running_ && running_->Delivers();
}

DeviceIO* TAudioRecorderForm::SelectedDevice() const {
    const int i = Input->currentIndex();
    return i >= 0 && size_t(i) < devices_.size() ? devices_[size_t(i)].get() : nullptr;
}

void TAudioRecorderForm::showEvent(QShowEvent* event) {
    TBaseForm::showEvent(event);
    if (!recorder_) running_->Use(SelectedDevice());
    // The meter and the recording's progress tick while the window shows or a recording runs.
    if (!Timer.isActive()) Timer.start();
}

void TAudioRecorderForm::hideEvent(QHideEvent* event) {
    TBaseForm::hideEvent(event);
    // Closed (hidden), not minimised: the input stops until the window shows again.
    if (!event->spontaneous() && !recorder_) {
        running_->Close();
        Timer.stop();
    }
}

void TAudioRecorderForm::InputChange() {
    DeviceIO* device = SelectedDevice();
    if (!device) return;
    // The chosen input runs from now on while the window shows (not while a recording has it).
    if (!recorder_ && isVisible()) running_->Use(device);
    int rate = 0, channels = 0, bits = 0;
    device->GetFormat(rate, channels, bits);
    InFormat->setText(QStringLiteral("Recording device quality: rate: %1 Hz, channels: %2")
                          .arg(rate)
                          .arg(channels));
    double level = 0, minDb = 0, maxDb = 0;
    const QSignalBlocker quiet(Volume);
    if (device->GetVolume(level, &minDb, &maxDb)) {
        // Tenths of a decibel on the track bar.
        Volume->setEnabled(true);
        Volume->setRange(int(std::lround(minDb * 10)), int(std::lround(maxDb * 10)));
        Volume->setValue(int(std::lround(level * 10)));
    } else {
        Volume->setRange(0, 0);
        Volume->setEnabled(false);
    }
}

void TAudioRecorderForm::VolumeChange() {
    if (DeviceIO* device = SelectedDevice()) device->SetVolume(Volume->value() / 10.0);
}

void TAudioRecorderForm::FolderMouseDown() {
    if (IsRecording()) return;
    const QString start = QString::fromStdWString(basePath_);
    const QString chosen =
        QFileDialog::getSaveFileName(this, QStringLiteral("Save Recording As"), start, QString(),
                                     nullptr, QFileDialog::DontConfirmOverwrite);
    if (chosen.isEmpty()) return;
    basePath_ = RecordingBase(chosen.toStdWString());
    Folder->setText(QString::fromStdWString(basePath_));
}

bool TAudioRecorderForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Folder && OpensSaveDialog(event)) {
        QTimer::singleShot(0, this, [this] { FolderMouseDown(); });
        return true;
    }
    return TBaseForm::eventFilter(watched, event);
}

void TAudioRecorderForm::SaveSettings() {
    settingsDue_ = false;
    BXRegistry reg(kBranch);
    reg.WriteString(L"Input", Input->currentText().toStdWString());
    reg.WriteString(L"Type", Type->currentText().toStdWString());
    reg.WriteString(L"Folder", basePath_);
    reg.WriteBool(L"AutoName", AutoName->isChecked());
    reg.WriteBool(L"AddToProject", AddToProject->isChecked());
    reg.WriteBool(L"SynchronizePlayback", SynchronizePlayback->isChecked());
}

void TAudioRecorderForm::SetRecordingLook(bool recording) {
    Rectangle->setStyleSheet(RecordFrameStyle(recording));
    OkButton()->setEnabled(!recording);
    Input->setEnabled(!recording);
    const QSignalBlocker quiet(Record);
    Record->setChecked(recording);
}

void TAudioRecorderForm::RecordClick() {
    inTimer_ = false;
    if (recorder_) {
        // The recorder reads on for the sound captured up to now that the server still holds;
        // the window stays live meanwhile, its clock running on to the Stop's time.
        recorder_->RequestStop(std::chrono::steady_clock::now());
        const QSignalBlocker quiet(Record);
        Record->setChecked(true); // the timer finishes the recording and releases the button
        return;
    }
    {
        const QSignalBlocker quiet(Record);
        Record->setChecked(false);
    }
    DeviceIO* device = SelectedDevice();
    if (!device) return;
    waveform_.fill(0xFF000000u);
    Waveform->setPixmap(QPixmap::fromImage(waveform_));
    // The settings file is written once the press has been answered.
    if (!settingsDue_) {
        settingsDue_ = true;
        QTimer::singleShot(0, this, [this] {
            if (settingsDue_) SaveSettings();
        });
    }

    const std::wstring path =
        NewRecordingPath(basePath_, AutoName->isChecked(), Type->currentText());
    if (!MayWriteRecording(path)) return;
    // The recording's sound begins at this press (or at the answer to the question above).
    const auto pressed = std::chrono::steady_clock::now();

    int rate = 0, channels = 0, bits = 0;
    device->GetFormat(rate, channels, bits);

    const int typeIndex = std::clamp(Type->currentIndex(), 0, 4);
    std::wstring module, format;
    SplitFormatName(TypeHints[typeIndex], module, format);
    AudioManager* manager = AudioManager::Instance();
    Bbase::Owned<Bap::AudioFile> writer(manager ? manager->Create(module, format) : nullptr);
    if (!writer) {
        ShowError(L"The selected file type isn't supported on this computer.  Please select a "
                  L"different file type.");
        return;
    }

    // The first format of the device's channels and rate (or a free rate) with 16 bits a
    // sample; without one, the last format of the list.
    Bbase::Owned<Bap::FormatList> list(writer->NewFormatList());
    const int count = list ? list->count : 0;
    if (count <= 0) {
        ShowError(L"Compatible encoder attributes cannot be found. Please select a different file "
                  L"type or attributes.");
        return;
    }
    Bap::Format* chosen = ChooseRecordingFormat(*list, rate, channels);
    Bbase::Owned<Bap::Format> fmt(chosen ? chosen->Clone() : nullptr);
    if (!fmt) {
        ShowError(L"Compatible encoder attributes cannot be found. Please select a different file "
                  L"type or attributes.");
        return;
    }
    fmt->SetRate(rate);
    fmt->SetChannels(channels);
    list.reset();

    // The input runs ahead of the press (it is taken over once the file is made); another one
    // is opened here.
    const bool running = device == running_->Input();
    if (!running && !device->Open(0, 500, rate, channels, bits)) {
        ShowError(kCannotOpen);
        return;
    }
    // The recording goes to a hidden file beside the target, which it replaces when complete:
    // an existing file is never lost to a recording that fails to start.
    std::wstring partial = CreatePartialFile(path);
    if (partial.empty()) {
        ShowError(kCannotCreate);
        if (!running) device->Close();
        return;
    }
    path_ = path;
    partial_ = partial;
    device_ = device;
    SetRecordingLook(true);
    InFormat->setText(QStringLiteral("Recording file: ") +
                      QString::fromStdWString(RecordingFileName(path_)));
    if (SynchronizePlayback->isChecked()) UserInterface().PlayFromMarker();
    // The thread makes the file (an encoder may take a while to set up) and then takes the
    // running input over: its ring holds the sound from the press on meanwhile, so the file
    // begins at the press.
    handedOver_ = false;
    recorder_ = std::make_unique<AudioRecorder>(std::move(writer), *device, partial, std::move(fmt),
                                                running ? running_.get() : nullptr, pressed);
    // The tick finishes the recording, shown or not.
    if (!Timer.isActive()) Timer.start();
}

void TAudioRecorderForm::PaintStrip(float level) {
    const int w = waveform_.width(), h = waveform_.height();
    if (w <= 0 || h <= 0) return;
    // Scroll one pixel to the left and paint the newest column at the right.
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(waveform_.scanLine(y));
        std::memmove(row, row + 1, sizeof(uint32_t) * size_t(w - 1));
    }
    const float m = std::max(level, 0.0f);
    const uint32_t colour = m > 0.98f    ? 0xFFFF0000u
                            : m > 0.9f   ? 0xFFFFA500u
                            : m > 0.667f ? 0xFFFFFF00u
                                         : 0xFF00FF00u;
    const int top = std::clamp(int((1.0f - m) * float(h)), 0, h);
    for (int y = 0; y < h; ++y)
        reinterpret_cast<uint32_t*>(waveform_.scanLine(y))[w - 1] = y < top ? 0xFF000000u : colour;
    Waveform->setPixmap(QPixmap::fromImage(waveform_));
}

void TAudioRecorderForm::TimerTimer() {
    meter_.Tick();
    if (!recorder_ || inTimer_) return;
    inTimer_ = true;
    Elapsed->setText(QString::fromStdWString(TimeToText(recorder_->RecordedSeconds(), -1, 1)));
    const float* peaks = recorder_->TakePeaks();
    meter_.SetLevels(peaks, std::min(recorder_->ChannelCount(), 8));
    float m = 0;
    for (int c = 0; c < std::min(recorder_->ChannelCount(), 8); ++c)
        m = std::max(m, peaks[c]);
    PaintStrip(m);
    // About once a second: a file removed with its folder ends the recording at once, rather
    // than after minutes written into nothing.
    if (++ticks_ % 40 == 0 && !partial_.empty() && !RecordingExists(partial_))
        recorder_->RequestStop(std::chrono::steady_clock::now());
    if (recorder_->Finished()) FinishRecording();
    inTimer_ = false;
}

void TAudioRecorderForm::FinishRecording() {
    const int status = recorder_->Status();
    handedOver_ = recorder_->HandedOver();
    recorder_.reset(); // joins the ended thread
    if (!isVisible()) Timer.stop();
    // An input taken over from the running one goes back to it for the next recording.
    if (handedOver_ && device_ && !running_->TakeBack(device_)) {
        device_->Stop();
        device_->Close();
    }
    handedOver_ = false;
    device_ = nullptr;
    lastStatus_ = status;
    SetRecordingLook(false);
    InputChange();
    if (SynchronizePlayback->isChecked()) {
        UserInterface().StopPlayback();
        raise();
        activateWindow();
    }
    // The writer finished the file in every case, so even a partial recording plays; it takes
    // the target's place unless the user deletes it.
    bool keep = true;
    if (status == AudioRecorder::kNotCreated || status == AudioRecorder::kNotOpened) {
        // Nothing was recorded: the file is removed and the dialog is ready again.
        RemoveRecording(partial_);
        partial_.clear();
        ShowError(status == AudioRecorder::kNotCreated ? kCannotCreate : kCannotOpen);
        return;
    }
    if (!partial_.empty() && !RecordingExists(partial_)) {
        // Written into a file removed with its folder: nothing is left to keep.
        ShowError(L"Cannot write audio to file: its folder no longer exists. Recording "
                  L"stopped.\n\n" +
                  std::filesystem::path(path_).parent_path().wstring());
        keep = false;
    } else if (status != 0) {
        const wchar_t* question =
            status == 4 ? L"An error occurred when writing the audio to storage (drive may be "
                          L"full).  Delete the unfinished file?"
                        : L"An error occurred and stopped recording.  Delete the file?";
        keep = AskYesNo(question) != MsgResult::Yes;
    }
    if (!keep) {
        RemoveRecording(partial_);
    } else if (!ReplaceWithPartialFile(partial_, path_)) {
        ShowError(L"The old file could not be replaced with the new file.  The saved file name "
                  L"is:\n" +
                  partial_);
        keep = false;
    }
    partial_.clear();
    if (keep && status == 0 && AddToProject->isChecked() && RecordingExists(path_))
        UserInterface().AddMediaFiles({path_});
}

bool TAudioRecorderForm::FormCloseQuery() {
    if (!recorder_) return true;
    showNormal();
    raise();
    activateWindow();
    if (AskYesNo(L"Recording in progress.  Stop recording?") != MsgResult::Yes) return false;
    recorder_->StopRecording();
    TimerTimer(); // finishes the recording now
    return true;
}

void TAudioRecorderForm::done(int result) {
    if (!FormCloseQuery()) return;
    TBaseForm::done(result);
}

void TAudioRecorderForm::closeEvent(QCloseEvent* event) {
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    TBaseForm::closeEvent(event);
}

// ---- the one window ----

void ShowAudioRecorder(QWidget* owner) {
    if (!theForm) {
        theForm = new TAudioRecorderForm(owner);
        // The owner frees its child windows when it goes.
        QObject::connect(theForm, &QObject::destroyed, [] { theForm = nullptr; });
    }
    theForm->showNormal();
    theForm->raise();
    theForm->activateWindow();
}

bool AudioRecorderCloseQuery(bool canClose) {
    if (theForm && canClose) canClose = theForm->FormCloseQuery();
    return canClose;
}

TAudioRecorderForm* AudioRecorderForm() noexcept {
    return theForm;
}

void FreeAudioRecorder() {
    delete theForm;
    theForm = nullptr;
}
