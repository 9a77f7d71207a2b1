#include "playback/ui/screen_recorder_form.h"

#include "platform/filters/bands.h"

#include "audiofile/settings.h"
#include "audiofile/timetext.h"
#include "platform/base/text.h"
#include "platform/core/paths.h"
#include "platform/filters/bands.h"
#include "platform/screen/screen.h"
#include "platform/threads/threads.h"
#include "platform/ui/hotkeys.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/widgetkit.h"
#include "playback/screen_recording.h"
#include "playback/ui/meterview.h"
#include "playback/ui/recorder_folder.h"
#include "project/host.h"
#include "project/projectsettings.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

// ---- small controls ----

// The composed picture, painted 1:1; black where nothing was composed yet (a new picture is
// blank, its pixels transparent).
class PreviewImage : public QWidget {
public:
    PreviewImage(const QImage& image, QWidget* parent) : QWidget(parent), image_(image) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setMouseTracking(true);
    }
    // The picture is new and blank: it is not read until something is composed into it.
    void Blank() {
        blank_ = true;
        update();
    }
    // Something was composed into the picture.
    void Composed() {
        blank_ = false;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        // In bands (platform/filters/bands.h): each blend stays on the window's thread.
        const QRect area = event->rect() & image_.rect();
        PaintInBands(p, event->rect(), [&] {
            p.fillRect(event->rect(), Qt::black);
            if (!blank_ && !area.isEmpty()) p.drawImage(area.topLeft(), image_, area);
        });
    }

private:
    const QImage& image_;
    bool blank_ = true;
};

// The inset's place: a frame that the mouse moves, and resizes by its lower right grip.
class SelectionBox : public QFrame {
public:
    explicit SelectionBox(QWidget* parent) : QFrame(parent) {
        setMouseTracking(true);
        setAttribute(Qt::WA_TranslucentBackground);
    }
    void ShowHandles(bool show) {
        handles_ = show;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!handles_) return;
        QPainter p(this);
        p.setPen(QPen(QColor(0xFF, 0xFF, 0xFF), 1, Qt::DashLine));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
        p.fillRect(QRect(width() - kGrip, height() - kGrip, kGrip, kGrip), Qt::white);
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (!handles_) return;
        press_ = e->globalPosition().toPoint();
        start_ = geometry();
        resizing_ = e->position().x() >= width() - kGrip && e->position().y() >= height() - kGrip;
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!(e->buttons() & Qt::LeftButton) || !handles_) return;
        const QPoint d = e->globalPosition().toPoint() - press_;
        const QRect bounds = parentWidget()->rect();
        if (resizing_) {
            setGeometry(QRect(start_.topLeft(), QSize(std::max(20, start_.width() + d.x()),
                                                      std::max(20, start_.height() + d.y())))
                            .intersected(bounds));
        } else {
            QRect r = start_.translated(d);
            r.moveLeft(std::clamp(r.left(), 0, std::max(0, bounds.width() - r.width())));
            r.moveTop(std::clamp(r.top(), 0, std::max(0, bounds.height() - r.height())));
            setGeometry(r);
        }
    }

private:
    static constexpr int kGrip = 8;
    bool handles_ = true;
    bool resizing_ = false;
    QPoint press_;
    QRect start_;
};

// A button that shows a colour (alpha included) and opens the colour dialog.
class ColourButton : public QPushButton {
public:
    ColourButton(uint32_t colour, QWidget* parent) : QPushButton(parent) {
        SetColour(colour);
        connect(this, &QPushButton::clicked, this, [this] {
            const QColor c = QColorDialog::getColor(
                QColor::fromRgba(colour_), this, accessibleName(), QColorDialog::ShowAlphaChannel);
            if (c.isValid()) SetColour(c.rgba());
        });
    }
    void SetColour(uint32_t colour) {
        colour_ = colour;
        setStyleSheet(QStringLiteral("background-color: rgba(%1, %2, %3, %4);")
                          .arg((colour >> 16) & 0xFF)
                          .arg((colour >> 8) & 0xFF)
                          .arg(colour & 0xFF)
                          .arg(colour >> 24));
    }
    [[nodiscard]] uint32_t Colour() const noexcept { return colour_; }

private:
    uint32_t colour_ = 0;
};

namespace {

// Said when the recording's file cannot be made, at the press or just after it.
std::wstring CannotCreateMessage() {
    return L"An error occurred when creating the output file.  Make sure the base filename and "
           L"folder are set correctly or try selecting a different reolution, bitrate, audio "
           L"device, or no audio.";
}

std::wstring AudioNotOpenedMessage() {
    return L"The audio input cannot be opened.  Please select a different audio input.";
}

constexpr const wchar_t* kBranch = L"Screen Recorder";
const QRect kDesignPip(410, 275, 215, 70);

int LeadingInt(const QString& text) {
    int value = 0, i = 0;
    for (; i < text.size() && text[i].isDigit() && value < 100000000; ++i)
        value = value * 10 + text[i].digitValue();
    return value;
}

void LoadComboSelection(BXRegistry& reg, QComboBox* box, int defaultIndex) {
    const int i = box->findText(
        QString::fromStdWString(reg.ReadString(box->objectName().toStdWString(), L"")));
    box->setCurrentIndex(i >= 0 ? i : defaultIndex);
}

QRect ToQRect(const Desktop::Rect& r) {
    return QRect(r.left, r.top, r.Width(), r.Height());
}
Desktop::Rect ToRect(const QRect& r) {
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

} // namespace

TScreenRecorderForm::TScreenRecorderForm(QWidget* owner) : TBaseForm(owner) {
    setWindowTitle(QStringLiteral("Screen Recorder"));
    SetHelpKey(QStringLiteral("RecordScreen.html"));
    OkButton()->setText(QStringLiteral("Close"));
    CancelButton()->hide();
    resize(980, 720);
    BuildControls();

    // Hot keys reach the dialog through the one handler slot while it exists.
    SetHotKeyHandler([this](unsigned& key, unsigned& shift) {
        if (shift == (CtrlKey | AltKey)) HotKey(key);
    });
    TabControl->setCurrentIndex(0);
    meter_.rate = 1000.0f / 100.0f;
    meter_.ceiling = 1.0f;

    const Desktop::Rect all = Desktop::VirtualScreen();
    for (auto [spin, track, lo, hi] : {std::tuple{AreaLeft, AreaLeftTrack, all.left, all.right},
                                       std::tuple{AreaTop, AreaTopTrack, all.top, all.bottom},
                                       std::tuple{AreaWidth, AreaWidthTrack, 0, all.Width()},
                                       std::tuple{AreaHeight, AreaHeightTrack, 0, all.Height()}}) {
        spin->setRange(lo, hi);
        track->setRange(lo, hi);
    }
    // The grab and the list of targets are made by the preview's thread; until the list comes,
    // the capture is of all displays.
    captureRect_ = all;
    ReadSettings(all);

    // The area follows the target however it is chosen (the list, the keys, a screen reader);
    // the refreshed list and an edited area set it quietly.
    connect(Windows, &QComboBox::currentIndexChanged, this, [this] { WindowsChange(); });
    for (QSpinBox* s : {AreaLeft, AreaTop, AreaWidth, AreaHeight})
        connect(s, &QSpinBox::valueChanged, this, [this] { AreaChange(false); });
    for (QSlider* s : {AreaLeftTrack, AreaTopTrack, AreaWidthTrack, AreaHeightTrack})
        connect(s, &QSlider::valueChanged, this, [this] { AreaChange(true); });
    connect(Resolution, &QComboBox::currentIndexChanged, this, [this] { ResolutionChange(); });
    connect(Magnify, &QCheckBox::toggled, this, [this] { MagnifyChange(); });
    connect(PIP, &QCheckBox::toggled, this, [this] { PIPChange(); });
    connect(Hide, &QCheckBox::toggled, this, [this] { HideChange(); });
    connect(AudioInput, &QComboBox::currentIndexChanged, this, [this] { AudioInputChange(true); });
    for (QComboBox* k : {PIPKey, MagnifyKey, RecordKey})
        connect(k, &QComboBox::currentIndexChanged, this, [this, k] { SetHotKey(k); });
    connect(Record, &QPushButton::toggled, this, [this] { RecordClick(true); });
    connect(&Timer, &QTimer::timeout, this, [this] { Tick(); });
    disconnect(OkButton(), &QPushButton::clicked, nullptr, nullptr);
    connect(OkButton(), &QPushButton::clicked, this, [this] {
        if (!IsRecording()) done(kResultOk);
    });
    MagnifyChange();
    PIPChange();
    // What a recording needs is made in the background once the dialog has painted, so that
    // the press starts the grabbing at once and the dialog shows first. The preview's first
    // frame is asked for then too: until it is composed the preview is black either way, and
    // its grab would take the processor from the first paint.
    recording_ = std::make_unique<ScreenRecording>(
        [this](double seconds) { ShowProgress(seconds); }, [this] { StopRecording(); });
    // A dialog that is not shown, or not painted soon, starts all the same. "Soon" is long: on a
    // busy machine the first paint may take a second, and a preparation begun before it would
    // take the processor from it. A press meanwhile starts it at once.
    QTimer::singleShot(0, this, [this] {
        if (!isVisible()) PrepareSoon();
    });
    QTimer::singleShot(3000, this, [this] { PrepareSoon(); });
    Timer.setObjectName(QStringLiteral("Timer"));
    Timer.start(100);
}

void TScreenRecorderForm::PrepareSoon() {
    if (prepareAsked_) return;
    prepareAsked_ = true;
    QTimer::singleShot(0, this, [this] {
        ComposeFrame();
        PrepareRecording();
    });
}

bool TScreenRecorderForm::event(QEvent* event) {
    // The dialog's first paint: what a recording needs is made after it, not before.
    if (event->type() == QEvent::Paint && !prepareAsked_) {
        const bool handled = TBaseForm::event(event);
        PrepareSoon();
        return handled;
    }
    return TBaseForm::event(event);
}

void TScreenRecorderForm::PrepareRecording() {
    if (!recording_) return;
    recording_->Prepare(image_.width(), image_.height(), captureRect_, CurrentSettings());
    // The chosen sound input runs from now on, so that a recording's sound begins at its press.
    recording_->PrepareInput(SelectedInput());
    // The X server's clock is compared with ours now rather than at the first press.
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) (void)Desktop::EventTime(0);
}

TScreenRecorderForm::~TScreenRecorderForm() {
    // A recording still running, or still being finished, is finished now: the dialog goes
    // only once its file is complete.
    if (recording_ && recording_->Active()) {
        if (!recording_->Finishing()) EndRecordingLook();
        RecordingFinished(recording_->Finish());
    }
    recording_.reset(); // its prepared pictures and composers too
    Timer.stop();
    SetHotKeyHandler({});
    for (QComboBox* k : {PIPKey, MagnifyKey, RecordKey})
        if (k->property("hotkey").toUInt())
            UnregisterGlobalHotKey(CtrlKey | AltKey, k->property("hotkey").toUInt());
    if (result() == kResultOk) WriteSettings();
    ClearAudioDeviceList(inputs_);
    meter_.box = nullptr;
}

void TScreenRecorderForm::BuildControls() {
    QWidget* body = Body();
    auto* column = new QVBoxLayout(body);
    auto* top = new QHBoxLayout();
    column->addLayout(top, 1);

    // The preview: the output frame at its own size in a scroll box.
    Preview = Named(new QGroupBox(QStringLiteral(" Preview "), body), "Preview");
    auto* previewLayout = new QVBoxLayout(Preview);
    ScrollBox = Named(new QScrollArea(Preview), "ScrollBox", QStringLiteral("Preview"));
    Screen = Named(new QFrame(), "Screen");
    // Black by a plain fill of what is exposed: a style sheet's background is a style's paint
    // of the whole rectangle (in bands), whose cost grows with the output frame's size.
    {
        QPalette black = Screen->palette();
        black.setColor(QPalette::Window, Qt::black);
        Screen->setPalette(black);
        Screen->setAutoFillBackground(true);
    }
    Screen->setFixedSize(640, 360); // the designed preview; the resolution rescales it
    Image = Named(new PreviewImage(image_, Screen), "Image", QStringLiteral("Recording preview"));
    PIPSize =
        Named(new SelectionBox(Screen), "PIPSize", QStringLiteral("Picture-in-picture place"));
    PIPSize->setGeometry(kDesignPip);
    ScrollBox->setWidget(Screen);
    // Scrolled by its bars: no stop of the Tab order that a reader would meet as a filler.
    ScrollBox->setFocusPolicy(Qt::NoFocus);
    ScrollBox->setWidgetResizable(false);
    previewLayout->addWidget(ScrollBox);
    top->addWidget(Preview, 1);

    // Record, its hot key and the time, beside the preview.
    auto* side = new QVBoxLayout();
    Rectangle = Named(new QFrame(body), "Rectangle");
    Rectangle->setStyleSheet(RecordFrameStyle(false));
    auto* frameLayout = new QHBoxLayout(Rectangle);
    frameLayout->setContentsMargins(6, 6, 6, 6);
    Record = Named(new QPushButton(QStringLiteral("Record/Stop"), Rectangle), "Record");
    Record->setCheckable(true);
    Record->setMinimumSize(110, 40);
    frameLayout->addWidget(Record);
    side->addWidget(Rectangle);
    RecordKey = Named(new QComboBox(body), "RecordKey", QStringLiteral("Record hot key"));
    side->addWidget(RecordKey);
    Elapsed = Named(new QLabel(QStringLiteral("00:00:00.0"), body), "Elapsed",
                    QStringLiteral("Elapsed time"));
    QFont big = Elapsed->font();
    big.setPointSize(18);
    Elapsed->setFont(big);
    Elapsed->setStyleSheet(QStringLiteral("color: #FF0000;"));
    Elapsed->hide();
    side->addWidget(Elapsed);
    side->addStretch(1);
    top->addLayout(side);

    TabControl = Named(new QTabWidget(body), "TabControl", QStringLiteral("Recorder settings"));
    // The focus goes to the tabs themselves, never to the frame around them.
    TabControl->setFocusPolicy(Qt::NoFocus);
    column->addWidget(TabControl);

    // "Video Settings"
    auto* video = new QWidget();
    auto* videoLayout = new QHBoxLayout(video);
    auto* area = new QGroupBox(QStringLiteral("Capture Area"), video);
    auto* areaGrid = new QGridLayout(area);
    Windows = Named(new QComboBox(area), "Windows", QStringLiteral("Capture area"));
    areaGrid->addWidget(Windows, 0, 0, 1, 3);
    const char* names[4][2] = {{"AreaLeft", "AreaLeftTrack"},
                               {"AreaTop", "AreaTopTrack"},
                               {"AreaWidth", "AreaWidthTrack"},
                               {"AreaHeight", "AreaHeightTrack"}};
    const QString captions[4] = {"Left:", "Top:", "Width:", "Height:"};
    QSpinBox** spins[4] = {&AreaLeft, &AreaTop, &AreaWidth, &AreaHeight};
    QSlider** tracks[4] = {&AreaLeftTrack, &AreaTopTrack, &AreaWidthTrack, &AreaHeightTrack};
    for (int i = 0; i < 4; ++i) {
        auto* label = new QLabel(captions[i], area);
        *spins[i] = Named(new QSpinBox(area), names[i][0], captions[i]);
        *tracks[i] = MakeSlider(area, names[i][1], captions[i]);
        label->setBuddy(*spins[i]);
        areaGrid->addWidget(label, i + 1, 0);
        areaGrid->addWidget(*spins[i], i + 1, 1);
        areaGrid->addWidget(*tracks[i], i + 1, 2);
    }
    areaGrid->setColumnStretch(2, 1);
    videoLayout->addWidget(area, 1);
    OutputFile = Named(new QGroupBox(QStringLiteral("Output File"), video), "OutputFile");
    auto* outGrid = new QGridLayout(OutputFile);
    Resolution = Named(new QComboBox(OutputFile), "Resolution", QStringLiteral("Resolution:"));
    Resolution->addItems({"2160p (3840 x 2160, UHD)", "1080p (1920 x 1080 HD)", "720p (1280 x 720)",
                          "540p (960 x 540)", "360p (640 x 360)", "270p (480 x 270)"});
    Resolution->setCurrentIndex(1);
    Bitrate = Named(new QSpinBox(OutputFile), "Bitrate", QStringLiteral("Bitrate (kbps):"));
    Bitrate->setRange(100, 50000);
    Bitrate->setSingleStep(100);
    Bitrate->setValue(15000);
    auto* resLabel = new QLabel(QStringLiteral("Resolution:"), OutputFile);
    resLabel->setBuddy(Resolution);
    auto* rateLabel = new QLabel(QStringLiteral("Bitrate (kbps):"), OutputFile);
    rateLabel->setBuddy(Bitrate);
    outGrid->addWidget(resLabel, 0, 0);
    outGrid->addWidget(Resolution, 0, 1);
    outGrid->addWidget(rateLabel, 1, 0);
    outGrid->addWidget(Bitrate, 1, 1);
    outGrid->setRowStretch(2, 1);
    videoLayout->addWidget(OutputFile);
    TabControl->addTab(video, QStringLiteral("Video Settings"));

    // "Audio Settings"
    auto* audio = new QWidget();
    auto* audioGrid = new QGridLayout(audio);
    AudioInput = Named(new QComboBox(audio), "AudioInput", QStringLiteral("Audio input:"));
    AudioInput->addItem(QStringLiteral("No audio"));
    auto* inputLabel = new QLabel(QStringLiteral("Audio input:"), audio);
    inputLabel->setBuddy(AudioInput);
    InFormat = Named(new QLabel(audio), "InFormat");
    LQ = Named(new QLabel(QStringLiteral("Output quality:"), audio), "LQ");
    AudioQuality = Named(new QComboBox(audio), "AudioQuality", QStringLiteral("Output quality:"));
    AudioQuality->addItems({"192 kbps", "160 kbps", "128 kbps", "96 kbps"});
    LQ->setBuddy(AudioQuality);
    LVolume = Named(new QLabel(QStringLiteral("Volume:"), audio), "LVolume");
    Volume = Named(new QSlider(Qt::Horizontal, audio), "Volume", QStringLiteral("Volume:"));
    LVolume->setBuddy(Volume);
    MetersBox = Named(new QFrame(audio), "MetersBox");
    MetersBox->setStyleSheet(QStringLiteral("QFrame#MetersBox { background-color: #202020; }"));
    auto* metersLayout = new QVBoxLayout(MetersBox);
    metersLayout->setContentsMargins(2, 2, 2, 2);
    Meters = Named(new MeterView(meter_, MetersBox), "Meters", QStringLiteral("Level meter"));
    Meters->setMinimumHeight(20);
    metersLayout->addWidget(Meters);
    audioGrid->addWidget(inputLabel, 0, 0);
    audioGrid->addWidget(AudioInput, 0, 1);
    audioGrid->addWidget(InFormat, 1, 1);
    audioGrid->addWidget(LQ, 2, 0);
    audioGrid->addWidget(AudioQuality, 2, 1);
    audioGrid->addWidget(LVolume, 3, 0);
    audioGrid->addWidget(Volume, 3, 1);
    audioGrid->addWidget(MetersBox, 4, 0, 1, 2);
    audioGrid->setColumnStretch(1, 1);
    TabControl->addTab(audio, QStringLiteral("Audio Settings"));

    // "Overlays & Effects"
    auto* overlays = new QWidget();
    auto* ovGrid = new QGridLayout(overlays);
    PIP = Named(new QCheckBox(QStringLiteral("Mouse picture-in-picture"), overlays), "PIP");
    PIP->setChecked(true);
    PIPKey = Named(new QComboBox(overlays), "PIPKey", QStringLiteral("Picture-in-picture hot key"));
    Magnify = Named(new QCheckBox(QStringLiteral("Mouse magnifying glass"), overlays), "Magnify");
    Magnify->setChecked(true);
    MagnifyKey =
        Named(new QComboBox(overlays), "MagnifyKey", QStringLiteral("Magnifying glass hot key"));
    MagnifyColour = Named(new ColourButton(0x4087CEEB, overlays), "MagnifyColour",
                          QStringLiteral("Magnifying glass colour"));
    MagnifySize = Named(new QSpinBox(overlays), "MagnifySize", QStringLiteral("Magnifier size"));
    MagnifySize->setRange(80, 500);
    MagnifySize->setValue(150);
    Magnification =
        Named(new QDoubleSpinBox(overlays), "Magnification", QStringLiteral("Magnification"));
    Magnification->setRange(1, 5);
    Magnification->setSingleStep(0.5);
    Magnification->setValue(2);
    ClickAnimation =
        Named(new QCheckBox(QStringLiteral("Mouse click animation"), overlays), "ClickAnimation");
    ClickColour = Named(new ColourButton(0xFF00BFFF, overlays), "ClickColour",
                        QStringLiteral("Click animation colour"));
    ClickSize = Named(new QSpinBox(overlays), "ClickSize", QStringLiteral("Click animation size"));
    ClickSize->setRange(20, 500);
    ClickSize->setValue(60);
    ovGrid->addWidget(PIP, 0, 0);
    ovGrid->addWidget(PIPKey, 0, 1);
    ovGrid->addWidget(Magnify, 1, 0);
    ovGrid->addWidget(MagnifyKey, 1, 1);
    ovGrid->addWidget(new QLabel(QStringLiteral("Colour:"), overlays), 1, 2);
    ovGrid->addWidget(MagnifyColour, 1, 3);
    ovGrid->addWidget(new QLabel(QStringLiteral("Size:"), overlays), 1, 4);
    ovGrid->addWidget(MagnifySize, 1, 5);
    ovGrid->addWidget(new QLabel(QStringLiteral("Magnification:"), overlays), 1, 6);
    ovGrid->addWidget(Magnification, 1, 7);
    ovGrid->addWidget(ClickAnimation, 2, 0);
    ovGrid->addWidget(new QLabel(QStringLiteral("Colour:"), overlays), 2, 2);
    ovGrid->addWidget(ClickColour, 2, 3);
    ovGrid->addWidget(new QLabel(QStringLiteral("Size:"), overlays), 2, 4);
    ovGrid->addWidget(ClickSize, 2, 5);
    ovGrid->setColumnStretch(8, 1);
    ovGrid->setRowStretch(3, 1);
    TabControl->addTab(overlays, QStringLiteral("Overlays && Effects"));

    for (QComboBox* k : {PIPKey, MagnifyKey, RecordKey})
        for (char c = 'A'; c <= 'Z'; ++c)
            k->addItem(QStringLiteral("Ctrl+Alt+") + QChar(c));

    // The target file.
    auto* fileRow = new QHBoxLayout();
    BaseName = Named(new QLabel(QStringLiteral("Base filename:"), body), "BaseName");
    Folder = Named(new QLineEdit(body), "Folder", QStringLiteral("Base filename:"));
    Folder->setReadOnly(true);
    // No tip on the screen (the box shows its path); a screen reader says how to change it.
    Folder->setAccessibleDescription(
        QStringLiteral("Click or press Enter to choose the folder and base file name"));
    Folder->installEventFilter(this);
    Record->installEventFilter(this);
    BaseName->setBuddy(Folder);
    Type = Named(new QComboBox(body), "Type", QStringLiteral("File type"));
    Type->addItems({".MP4", ".WMV"});
    fileRow->addWidget(BaseName);
    fileRow->addWidget(Folder, 1);
    fileRow->addWidget(Type);
    column->addLayout(fileRow);
    auto* checks = new QHBoxLayout();
    AutoName = Named(new QCheckBox(QStringLiteral("Automatic file naming"), body), "AutoName");
    AddToProject = Named(new QCheckBox(QStringLiteral("Add to project after recording"), body),
                         "AddToProject");
    Hide = Named(new QCheckBox(QStringLiteral("Hide Clipmere when recording"), body), "Hide");
    checks->addWidget(AutoName);
    checks->addWidget(AddToProject);
    checks->addWidget(Hide);
    checks->addStretch(1);
    column->addLayout(checks);
}

void TScreenRecorderForm::ReadSettings(const Desktop::Rect& all) {
    BXRegistry reg(kBranch);
    LoadComboSelection(reg, PIPKey, 'P' - 'A');
    LoadComboSelection(reg, MagnifyKey, 'M' - 'A');
    LoadComboSelection(reg, RecordKey, 'R' - 'A');
    PIP->setChecked(reg.ReadBool(L"PIP", true));
    Magnify->setChecked(reg.ReadBool(L"Magnify", true));
    Magnification->setValue(reg.ReadFloat(L"Magnification", 2));
    MagnifySize->setValue(int(reg.ReadFloat(L"MagnifySize", 150)));
    MagnifyColour->SetColour(reg.ReadColor(L"MagnifyColour", 0x4087CEEB));
    ClickAnimation->setChecked(reg.ReadBool(L"ClickAnimation", false));
    ClickColour->SetColour(reg.ReadColor(L"ClickColour", 0xFF00BFFF));
    ClickSize->setValue(int(reg.ReadFloat(L"ClickSize", 60)));
    Hide->setChecked(reg.ReadBool(L"Hide", false));
    hideWarned_ = Hide->isChecked();
    AddToProject->setChecked(reg.ReadBool(L"AddToProject", true));
    AutoName->setChecked(reg.ReadBool(L"AutoName", true));
    const std::wstring defaultBase = DefaultRecordingBase(SpecialFolder::Videos, L"Capture");
    basePath_ = reg.ReadString(L"Folder", defaultBase);
    if (basePath_.empty()) basePath_ = defaultBase;
    Folder->setText(QString::fromStdWString(basePath_));
    LoadComboSelection(reg, Type, 0);
    LoadComboSelection(reg, Resolution, 1);
    ResolutionChange();
    // The inset's place, kept only when it lies inside the preview.
    const BXRect pip = reg.ReadRect(
        L"PIPSize", {kDesignPip.x(), kDesignPip.y(), kDesignPip.width(), kDesignPip.height()});
    const QRect screen = Screen->rect();
    if (screen.contains(pip.Left, pip.Top) && screen.contains(pip.Right, pip.Bottom) &&
        pip.Right != pip.Left && pip.Bottom != pip.Top)
        PIPSize->setGeometry(pip.Left, pip.Top, pip.Right, pip.Bottom);
    Bitrate->setValue(reg.ReadInteger(L"Bitrate", 15000));
    SetHotKeys();
    remembered_ = reg.ReadString(L"Windows", L"");
    const QRect area = ToQRect(all);
    const BXRect custom =
        reg.ReadRect(L"CustomArea", {area.left(), area.top(), area.left() + area.width(),
                                     area.top() + area.height()});
    storedCustom_ =
        QRect(custom.Left, custom.Top, custom.Right - custom.Left, custom.Bottom - custom.Top);
    SetAreaControls(storedCustom_);
    ListAudioDevices(inputs_, 0, DeviceIO::kWasapi);
    for (const auto& d : inputs_)
        AudioInput->addItem(QString::fromStdWString(d->Name()));
    {
        const QSignalBlocker quiet(AudioInput);
        LoadComboSelection(reg, AudioInput, 0);
    }
    AudioInputChange(false);
    LoadComboSelection(reg, AudioQuality, 0);
}

void TScreenRecorderForm::WriteSettings() {
    BXRegistry reg(kBranch);
    for (QComboBox* k : {PIPKey, MagnifyKey, RecordKey, Type, Resolution, AudioInput, AudioQuality})
        reg.WriteString(k->objectName().toStdWString(), k->currentText().toStdWString());
    reg.WriteBool(L"PIP", PIP->isChecked());
    reg.WriteBool(L"Magnify", Magnify->isChecked());
    reg.WriteFloat(L"Magnification", Magnification->value());
    reg.WriteFloat(L"MagnifySize", MagnifySize->value());
    reg.WriteFloat(L"ClickSize", ClickSize->value());
    reg.WriteColor(L"MagnifyColour", MagnifyColour->Colour());
    reg.WriteColor(L"ClickColour", ClickColour->Colour());
    reg.WriteBool(L"ClickAnimation", ClickAnimation->isChecked());
    reg.WriteBool(L"Hide", Hide->isChecked());
    reg.WriteBool(L"AddToProject", AddToProject->isChecked());
    reg.WriteBool(L"AutoName", AutoName->isChecked());
    reg.WriteString(L"Folder", basePath_);
    reg.WriteInteger(L"Bitrate", Bitrate->value());
    const QRect g = PIPSize->geometry();
    reg.WriteRect(L"PIPSize", {g.x(), g.y(), g.width(), g.height()});
    if (Windows->currentIndex() >= 0) {
        reg.WriteString(L"Windows", Windows->currentText().toStdWString());
        if (Windows->currentIndex() == Windows->count() - 1) {
            const QRect c = CustomAreaRect();
            reg.WriteRect(L"CustomArea",
                          {c.left(), c.top(), c.left() + c.width(), c.top() + c.height()});
        }
    }
}

void TScreenRecorderForm::SetHotKeys() {
    // The three together: one wait for the server's answers.
    std::vector<unsigned> keys;
    for (QComboBox* box : {PIPKey, MagnifyKey, RecordKey}) {
        if (const unsigned old = box->property("hotkey").toUInt())
            UnregisterGlobalHotKey(CtrlKey | AltKey, old);
        keys.push_back(unsigned('A' + std::max(box->currentIndex(), 0)));
    }
    (void)RegisterGlobalHotKeys(CtrlKey | AltKey, keys);
    size_t i = 0;
    for (QComboBox* box : {PIPKey, MagnifyKey, RecordKey})
        box->setProperty("hotkey", keys[i++]);
}

void TScreenRecorderForm::SetHotKey(QComboBox* box) {
    const unsigned old = box->property("hotkey").toUInt();
    if (old) UnregisterGlobalHotKey(CtrlKey | AltKey, old);
    const unsigned key = unsigned('A' + std::max(box->currentIndex(), 0));
    RegisterGlobalHotKey(CtrlKey | AltKey, key);
    box->setProperty("hotkey", key);
}

void TScreenRecorderForm::HotKey(unsigned virtualKey) {
    if (virtualKey == PIPKey->property("hotkey").toUInt())
        PIP->setChecked(!PIP->isChecked());
    else if (virtualKey == MagnifyKey->property("hotkey").toUInt())
        Magnify->setChecked(!Magnify->isChecked());
    else if (virtualKey == RecordKey->property("hotkey").toUInt())
        QTimer::singleShot(0, this, [this, at = PressTime(HotKeyEventTime())] {
            pressAt_ = at;
            RecordClick(false);
        });
}

QRect TScreenRecorderForm::CustomAreaRect() const {
    return QRect(AreaLeft->value(), AreaTop->value(), AreaWidth->value(), AreaHeight->value());
}

void TScreenRecorderForm::SetAreaControls(const QRect& r) {
    areaUpdating_ = true;
    AreaLeft->setValue(r.left());
    AreaTop->setValue(r.top());
    AreaWidth->setValue(r.width());
    AreaHeight->setValue(r.height());
    AreaLeftTrack->setValue(r.left());
    AreaTopTrack->setValue(r.top());
    AreaWidthTrack->setValue(r.width());
    AreaHeightTrack->setValue(r.height());
    areaUpdating_ = false;
}

void TScreenRecorderForm::WindowsChange() {
    countdown_ = 0;
    const int i = Windows->currentIndex();
    QRect r;
    if (i == Windows->count() - 1)
        r = customEdited_ ? CustomAreaRect() : storedCustom_;
    else
        r = ToQRect(Target(i).rect);
    SetAreaControls(r);
}

void TScreenRecorderForm::AreaChange(bool fromTrack) {
    if (areaUpdating_) return;
    countdown_ = 0;
    const QRect r = fromTrack ? QRect(AreaLeftTrack->value(), AreaTopTrack->value(),
                                      AreaWidthTrack->value(), AreaHeightTrack->value())
                              : CustomAreaRect();
    SetAreaControls(r);
    customEdited_ = true;
    const QSignalBlocker quiet(Windows);
    if (Windows->count() > 0) Windows->setCurrentIndex(Windows->count() - 1);
}

void TScreenRecorderForm::ResolutionChange() {
    const int height = std::max(LeadingInt(Resolution->currentText()), 2);
    const int width = WidthForHeight(height);
    if (Screen->height() > 0) {
        const double k = double(height) / double(Screen->height());
        const QRect g = PIPSize->geometry();
        PIPSize->setGeometry(int(g.x() * k), int(g.y() * k), std::max(int(g.width() * k), 8),
                             std::max(int(g.height() * k), 8));
    }
    Screen->setFixedSize(width, height);
    Image->setGeometry(0, 0, width, height);
    // Blank until composed: a filled 2160p frame would cost every page of its 33 MB here, most
    // of them never shown.
    image_ = BlankFrame(QSize(width, height));
    Image->Blank();
    PIPSize->raise();
    // (Before the dialog's first paint, the preparation asked for then takes the new size.)
    if (prepareAsked_) PrepareRecording();
}

DeviceIO* TScreenRecorderForm::SelectedInput() const {
    const int i = AudioInput->currentIndex();
    return i > 0 && size_t(i) <= inputs_.size() ? inputs_[size_t(i - 1)].get() : nullptr;
}

void TScreenRecorderForm::AudioInputChange(bool fromBox) {
    DeviceIO* input = SelectedInput();
    // The chosen input runs ahead of the press (not while a recording has it).
    if (recording_ && !recording_->Active()) recording_->PrepareInput(input);
    // Only the labels grey with "No audio"; the quality box and the volume bar stay as they are.
    LQ->setEnabled(input != nullptr);
    LVolume->setEnabled(input != nullptr);
    if (!input) {
        InFormat->clear();
        return;
    }
    double level = 0, minDb = 0, maxDb = 0;
    if (input->GetVolume(level, &minDb, &maxDb)) {
        Volume->setRange(int(std::lround(minDb * 10)), int(std::lround(maxDb * 10)));
        Volume->setValue(int(std::lround(level * 10)));
    }
    int rate = 0, channels = 0, bits = 0;
    input->GetFormat(rate, channels, bits);
    InFormat->setText(QStringLiteral("Recording device quality: rate: %1 Hz, channels: %2")
                          .arg(rate)
                          .arg(channels));
    if (fromBox && channels > 2)
        ShowWarning(L"This audio input has more than 2 channels.  Some video file formats do not "
                    L"support more than 2 channels.");
}

void TScreenRecorderForm::HideChange() {
    if (hideWarned_) return;
    hideWarned_ = true;
    ShowWarning(L"The hot key (" + RecordKey->currentText().toStdWString() +
                L") is the only way to start and stop recording when Clipmere is hidden  Please "
                L"test and remember the hot key to stop recording before using this setting.");
}

void TScreenRecorderForm::MagnifyChange() {
    for (QWidget* w : {static_cast<QWidget*>(MagnifyColour), static_cast<QWidget*>(MagnifySize),
                       static_cast<QWidget*>(Magnification)})
        w->setEnabled(Magnify->isChecked());
}

void TScreenRecorderForm::PIPChange() {
    PIPSize->setVisible(PIP->isChecked());
}

void TScreenRecorderForm::FolderMouseDown() {
    if (IsRecording()) return;
    QFileDialog dialog(this, QStringLiteral("Save Recording As"),
                       QString::fromStdWString(basePath_));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setDefaultSuffix(Type->currentIndex() == 0 ? QStringLiteral("mp4")
                                                      : QStringLiteral("wmv"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    basePath_ = RecordingBase(dialog.selectedFiles().front().toStdWString());
    Folder->setText(QString::fromStdWString(basePath_));
}

bool TScreenRecorderForm::eventFilter(QObject* watched, QEvent* event) {
    // The input that toggles Record (a click ends with the release, a key press with Space's
    // release): its server time is the press's time, for the toggle it makes now.
    if (watched == Record && (event->type() == QEvent::MouseButtonRelease ||
                              (event->type() == QEvent::KeyRelease &&
                               static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space))) {
        buttonPressMs_ = static_cast<QInputEvent*>(event)->timestamp();
        QTimer::singleShot(0, this, [this] { buttonPressMs_ = 0; });
    }
    if (watched == Folder && OpensSaveDialog(event)) {
        QTimer::singleShot(0, this, [this] { FolderMouseDown(); });
        return true;
    }
    return TBaseForm::eventFilter(watched, event);
}

const Desktop::WindowList::Window& TScreenRecorderForm::Target(int index) const {
    static const Desktop::WindowList::Window none{L"All Displays", {}};
    if (targets_.empty()) return none;
    return index > 0 && index < int(targets_.size()) ? targets_[size_t(index)] : targets_.front();
}

void TScreenRecorderForm::FollowTargets() {
    // Not while the list is open: its items would change under the user's eyes.
    const bool listOpen = Windows->view()->isVisible();
    if (!listOpen && preview_.TakeTargets(targets_)) ApplyTargets();
    if (--countdown_ < 1 && !listOpen) RefreshTargets();
}

void TScreenRecorderForm::RefreshTargets() {
    // The list is made anew on the preview's thread; the one at hand applies now.
    preview_.RequestTargets();
    ApplyTargets();
    countdown_ = 10;
}

void TScreenRecorderForm::ApplyTargets() {
    // None listed yet: the capture stays on all displays and the remembered target waits.
    if (targets_.empty()) return;
    std::wstring target = remembered_;
    if (Windows->currentIndex() >= 0) target = Windows->currentText().toStdWString();
    if (target.empty()) target = Target(0).name;
    remembered_ = target;
    {
        // The items are made anew only when the list has changed: every refresh (once a second)
        // would otherwise replace them, and with them what a screen reader reads of the box.
        QStringList names;
        for (const Desktop::WindowList::Window& w : targets_)
            names << QString::fromStdWString(w.name);
        names << QStringLiteral("< Custom >");
        bool same = Windows->count() == names.size();
        for (int i = 0; same && i < names.size(); ++i)
            same = Windows->itemText(i) == names[i];
        const QSignalBlocker quiet(Windows);
        if (!same) {
            Windows->clear();
            Windows->addItems(names);
        }
        const int found = Windows->findText(QString::fromStdWString(target));
        if (Windows->currentIndex() != (found >= 0 ? found : 0))
            Windows->setCurrentIndex(found >= 0 ? found : 0);
    }
    const int i = Windows->currentIndex();
    const QRect r = i == Windows->count() - 1 ? (customEdited_ ? CustomAreaRect() : storedCustom_)
                                              : ToQRect(Target(i).rect);
    if (i == Windows->count() - 1 && !customEdited_) SetAreaControls(r);
    captureRect_ = ToRect(r);
}

ComposeSettings TScreenRecorderForm::CurrentSettings() const {
    ComposeSettings s;
    s.pip = PIP->isChecked();
    s.pipBounds = PIPSize->geometry();
    // Over the preview the inset would show itself: it stays black while the pointer is there
    // (where the pointer is, the frame's grab tells).
    if (isVisible())
        s.hideInsetOver = Image->visibleRegion().translated(Image->mapToGlobal(QPoint(0, 0)));
    s.magnify = Magnify->isChecked();
    s.magnifySize = MagnifySize->value();
    s.magnification = Magnification->value();
    s.magnifyColour = MagnifyColour->Colour();
    s.clickAnimation = ClickAnimation->isChecked();
    s.clickSize = ClickSize->value();
    s.clickColour = ClickColour->Colour();
    s.aspectRatio = Project().aspectRatio;
    return s;
}

void TScreenRecorderForm::ComposeFrame() {
    FollowTargets();
    // Only what the scroll box shows of the frame is composed.
    preview_.Request(captureRect_, image_.size(), CurrentSettings(),
                     Image->visibleRegion().boundingRect());
    if (preview_.Take(image_)) Image->Composed();
}

void TScreenRecorderForm::ComposeFrameAndWait() {
    FollowTargets();
    preview_.Request(captureRect_, image_.size(), CurrentSettings());
    preview_.Wait();
    if (!Windows->view()->isVisible() && preview_.TakeTargets(targets_)) ApplyTargets();
    if (preview_.Take(image_)) Image->Composed();
}

void TScreenRecorderForm::Tick() {
    meter_.Tick();
    if (waitingToStart_ && RecordingReady()) {
        waitingToStart_ = false;
        RecordClick(startFromButton_);
    }
    if (!IsRecording()) {
        // (Not before the dialog's first paint.)
        if (prepareAsked_) ComposeFrame();
        // The prepared composers follow the capture target.
        if (recording_ && !recording_->Active()) recording_->SetCaptureRect(captureRect_);
        return;
    }
    // The recording composes its frames on its own thread: it follows the controls and the
    // chosen target, and the preview shows its newest frame.
    FollowTargets();
    recording_->SetCaptureRect(captureRect_);
    recording_->SetComposeSettings(CurrentSettings());
    if (recording_->TakePicture(image_)) Image->Composed();
}

std::chrono::steady_clock::time_point TScreenRecorderForm::PressTime(unsigned long serverMs) {
    // Stamps of the X server's clock only (synthetic events carry others).
    if (serverMs == 0 || QGuiApplication::platformName() != QStringLiteral("xcb"))
        return std::chrono::steady_clock::now();
    return Desktop::EventTime(serverMs);
}

void TScreenRecorderForm::RecordClick(bool fromButton) {
    // When the press that runs this was made: the button's input or the hot key's (the window
    // may get to it late on a busy machine); a call of its own is now.
    std::chrono::steady_clock::time_point at = pressAt_;
    pressAt_ = {};
    if (fromButton) at = PressTime(buttonPressMs_);
    buttonPressMs_ = 0;
    if (at == std::chrono::steady_clock::time_point{}) at = std::chrono::steady_clock::now();
    if (closed_) {
        const QSignalBlocker quiet(Record);
        Record->setChecked(false);
        return;
    }
    if (starting_) return;
    if (IsRecording()) {
        StopRecording(at);
        return;
    }
    if (waitingToStart_) {
        // Stop before the recording could start: nothing was recorded, and the status says so.
        waitingToStart_ = false;
        ShowNothingRecorded();
        const QSignalBlocker quiet(Record);
        Record->setChecked(false);
        return;
    }
    if (!(fromButton && Hide->isChecked()) && !RecordingReady()) {
        // What a recording needs is still being made (just after the dialog opened or the
        // output size changed): the recording starts, from that moment, once it is made, and
        // says so meanwhile rather than starting late without a word.
        // The same while the previous recording's file is being finished.
        // (A press before the dialog's first paint has it made now.)
        PrepareSoon();
        waitingToStart_ = true;
        startFromButton_ = fromButton;
        Elapsed->setText(recording_ && recording_->Finishing() ? QStringLiteral("Finishing...")
                                                               : QStringLiteral("Preparing..."));
        Elapsed->show();
        const QSignalBlocker quiet(Record);
        Record->setChecked(true);
        return;
    }
    {
        const QSignalBlocker quiet(Record);
        Record->setChecked(false);
    }
    starting_ = true;
    struct ClearStart {
        bool& flag;
        ~ClearStart() { flag = false; }
    } clearStart{starting_};
    if (fromButton && Hide->isChecked()) {
        ShowInformation(L"The \"Hide Clipmere when recording\" setting is checked.  Use the hot "
                        L"key to start and stop recording.");
        return;
    }
    const std::wstring path =
        NewRecordingPath(basePath_, AutoName->isChecked(), Type->currentText());
    const bool asked = RecordingExists(path);
    if (!MayWriteRecording(path)) return;
    // The recording's clock starts at this press (or at the answer to the question above).
    const auto pressed = asked ? std::chrono::steady_clock::now() : at;

    ScreenRecordingSettings settings;
    settings.path = path;
    settings.width = image_.width();
    settings.height = image_.height();
    settings.videoBitRate = int(Bitrate->value() * 1000.0 + 0.5);
    settings.input = SelectedInput();
    settings.audioBitRate = LeadingInt(AudioQuality->currentText()) * 1000;
    settings.area = captureRect_;
    settings.compose = CurrentSettings();
    settings.stopAfterSeconds = StopAfterSeconds;
    settings.pressed = pressed;
    switch (recording_->Start(settings)) {
    case ScreenRecording::Outcome::Recorded:
        break;
    case ScreenRecording::Outcome::NoWriter: // the writer's road has said why
        return;
    case ScreenRecording::Outcome::NotSupported:
        ShowError(recording_->Refusal());
        return;
    case ScreenRecording::Outcome::AudioNotOpened:
        ShowError(AudioNotOpenedMessage());
        return;
    default:
        ShowError(CannotCreateMessage());
        return;
    }
    path_ = path;
    framesWritten_ = 0;
    framesDropped_ = 0;
    if (Hide->isChecked()) {
        // Hiding ends the dialog's modal loop; ShowScreenRecorder keeps the dialog and brings
        // it back, modal again, when the recording ends.
        hiddenForRecording_ = true;
        UserInterface().SetMainWindowVisible(false);
        hide();
        UserInterface().SetVideoFormVisible(false);
    }
    PIPSize->ShowHandles(false);
    Elapsed->setText(QString::fromStdWString(TimeToText(0.0, -1, 1)));
    Elapsed->show();
    OutputFile->setEnabled(false);
    AudioInput->setEnabled(false);
    AudioQuality->setEnabled(false);
    Rectangle->setStyleSheet(RecordFrameStyle(true));
    OkButton()->setEnabled(false);
    const QSignalBlocker quiet(Record);
    Record->setChecked(true);
}

void TScreenRecorderForm::ShowProgress(double seconds) {
    framesWritten_ = recording_->FramesWritten();
    Elapsed->setText(QString::fromStdWString(TimeToText(seconds, -1, 1)));
    if (SelectedInput()) {
        int channels = 0;
        const float* peaks = recording_->TakePeaks(channels);
        meter_.SetLevels(peaks, channels);
    }
}

void TScreenRecorderForm::EndRecordingLook() {
    PIPSize->ShowHandles(true);
    Elapsed->hide();
    UserInterface().SetMainWindowVisible(true);
    if (hiddenForRecording_ && waitingForRecording_)
        waitingForRecording_->quit(); // ShowScreenRecorder shows the dialog modally again
    else
        show();
    hiddenForRecording_ = false;
    UserInterface().SetVideoFormVisible(true);
    OutputFile->setEnabled(true);
    AudioInput->setEnabled(true);
    AudioQuality->setEnabled(true);
    AudioInputChange(false);
    Rectangle->setStyleSheet(RecordFrameStyle(false));
    OkButton()->setEnabled(true);
    const QSignalBlocker quiet(Record);
    Record->setChecked(false);
}

void TScreenRecorderForm::StopRecording(std::chrono::steady_clock::time_point pressed) {
    // Also a recording that ended by itself (a failure, or its time in tests): it is finished
    // here.
    if (!recording_ || !recording_->Active() || recording_->Finishing()) return;
    // Nothing grabbed after the press is written; a press from before a start that waited for
    // the previous file cancels that recording.
    recording_->Stop(pressed);
    EndRecordingLook();
    // The queued frames are written and the file finished in the background: the window goes
    // on at once and says so until the file is complete.
    Elapsed->setText(QStringLiteral("Finishing..."));
    Elapsed->show();
    recording_->FinishInBackground(
        [this](ScreenRecording::Outcome outcome) { RecordingFinished(outcome); });
}

void TScreenRecorderForm::RecordingFinished(ScreenRecording::Outcome outcome) {
    framesWritten_ = recording_->FramesWritten();
    framesDropped_ = recording_->FramesDropped();
    // A press while the file was finished waits on: it is started by the next tick.
    if (waitingToStart_)
        Elapsed->setText(QStringLiteral("Preparing..."));
    else
        Elapsed->hide();
    const std::wstring partial = recording_->PartialPath();
    switch (outcome) {
    case ScreenRecording::Outcome::Recorded:
        if (AddToProject->isChecked() && RecordingExists(path_))
            UserInterface().AddMediaFiles({path_});
        break;
    case ScreenRecording::Outcome::Cancelled: // stopped before it began: no file
        if (!waitingToStart_) ShowNothingRecorded();
        break;
    case ScreenRecording::Outcome::CannotCreate: // the file is made after the press
        ShowError(CannotCreateMessage());
        break;
    case ScreenRecording::Outcome::AudioNotOpened:
        ShowError(AudioNotOpenedMessage());
        break;
    case ScreenRecording::Outcome::AudioFailed:
        ShowError(L"An error occurred during audio capture. Recording stopped.");
        break;
    case ScreenRecording::Outcome::ScreenFailed:
        ShowError(L"Cannot write screen data. Recording stopped.");
        break;
    case ScreenRecording::Outcome::FolderGone:
        ShowError(
            L"Cannot write video to file: its folder no longer exists. Recording stopped.\n\n" +
            std::filesystem::path(path_).parent_path().wstring());
        break;
    case ScreenRecording::Outcome::NotReplaced:
        ShowError(L"The old file could not be replaced with the new file.  The saved file name "
                  L"is:\n" +
                  partial);
        break;
    default:
        ShowError(L"Cannot write video to file. Recording stopped.");
        break;
    }
}

void TScreenRecorderForm::ShowNothingRecorded() {
    Elapsed->setText(QString::fromUtf8(kNothingRecorded));
    Elapsed->show();
}

void TScreenRecorderForm::WaitWhileHidden() {
    if (!HiddenWhileRecording()) return;
    QEventLoop loop;
    waitingForRecording_ = &loop;
    loop.exec();
    waitingForRecording_ = nullptr;
}

bool TScreenRecorderForm::FormCloseQuery() {
    if (!IsRecording()) return true;
    if (AskYesNoCancel(L"Stop recording?") == MsgResult::No) return false;
    // Stops the recording (one that ended while the question was open is being finished
    // already); the dialog waits for its file when it goes.
    StopRecording();
    return true;
}

void TScreenRecorderForm::done(int result) {
    if (!FormCloseQuery()) return;
    // Closed: a press the window gets to after this (a busy window takes a click on Record queued
    // behind the one on Close in the same turn) and a start that waited start nothing.
    closed_ = true;
    waitingToStart_ = false;
    Timer.stop();
    TBaseForm::done(result);
}

void TScreenRecorderForm::closeEvent(QCloseEvent* event) {
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    TBaseForm::closeEvent(event);
}

void ShowScreenRecorder(QWidget* owner) {
    if (!Desktop::Available()) {
        ShowError(L"The screen cannot be captured on this desktop.  The screen recorder needs an "
                  L"X11 display.");
        return;
    }
    TScreenRecorderForm form(owner);
    // Hiding the dialog for a recording ends its modal loop: the dialog then waits, hidden, and
    // comes back with its settings once the recording ends.
    for (;;) {
        form.exec();
        if (!form.HiddenWhileRecording()) break;
        form.WaitWhileHidden();
    }
}
