/*
 * Builds the dialog for a fuse to a video file and turns its choices into a format for the writer.
 * The handlers form a chain: a preset fills the picture and sound boxes, a channel count refills
 * the two rate lists, and a new size rechecks the aspect warning. They share updating_, which is
 * true while a change should turn the preset to Custom and false while code itself moves the
 * boxes. Stored settings are loaded at the end of the constructor, before the signals are
 * connected, and FormCloseQuery writes them back on OK.
 */
#include "shell/dialogs/videosettingsform.h"

#include "audiofile/settings.h"
#include "audiofile/video.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/widgetkit.h"
#include "playback/fuse.h"
#include "project/channelmap.h"
#include "project/projectsettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>
#include <cstdio>

namespace {
// Takes the digits before the first space: "48000 Hz" gives 48000. An empty text, or one that does
// not begin with a number, gives 0, which the callers take as nothing chosen.
int LeadingNumber(const QString& text) {
    bool ok = false;
    const int n = text.section(QLatin1Char(' '), 0, 0).toInt(&ok);
    return ok ? n : 0;
}
} // namespace

TVideoSettingsForm::TVideoSettingsForm(QWidget* owner, Bvid::VideoFile& writer)
    : TBaseForm(owner), writer_(writer) {
    setObjectName(QStringLiteral("VideoSettingsForm"));
    SetHelpKey(QStringLiteral("FuseToVideoFile.html"));
    // Testing a value means setting it, so the tests run on a clone and the writer's own format
    // stays as it was. With no format, probe_ stays null and "None" is the only channel choice
    // offered.
    if (Bvid::Format* f = writer_.Format()) {
        probe_ = f->Clone();
        if (f->Name()) formatName_ = f->Name();
    }
    // The title names the writer's format, the name its settings are stored under.
    setWindowTitle(QStringLiteral("Video Settings - ") + Q(formatName_));

    auto* column = new QVBoxLayout(Body());
    column->setContentsMargins(10, 6, 10, 2);
    column->setSpacing(6);

    auto* rangeGroup = new QGroupBox(QStringLiteral("Project range"), Body());
    auto* rangeLayout = new QHBoxLayout(rangeGroup);
    Range = new QComboBox(rangeGroup);
    Range->setObjectName(QStringLiteral("Range"));
    Range->setAccessibleName(QStringLiteral("Project range"));
    Range->addItems({QStringLiteral("Entire project"), QStringLiteral("Selected sections"),
                     QStringLiteral("Up to edit marker"), QStringLiteral("From edit marker")});
    rangeLayout->addWidget(Range);
    column->addWidget(rangeGroup);

    auto* presetGroup = new QGroupBox(QStringLiteral(" Quick presets "), Body());
    auto* presetLayout = new QHBoxLayout(presetGroup);
    Preset = new QComboBox(presetGroup);
    Preset->setObjectName(QStringLiteral("Preset"));
    Preset->setAccessibleName(QStringLiteral("Quick presets"));
    Preset->addItem(QStringLiteral("Custom..."));
    for (const PresetRow& p : kVideoPresets)
        Preset->addItem(QString::fromLatin1(p.text));
    // Item 0 is "Custom...", so row n of kVideoPresets is item n + 1; PresetChange takes the 1 off
    // again.
    Preset->setCurrentIndex(kDefaultVideoPreset + 1);
    presetLayout->addWidget(Preset);
    column->addWidget(presetGroup);

    // The picture's settings, between the presets and the sound's group. The resolution's
    // items say what they are; a screen reader hears the box's name.
    auto* grid = new QGridLayout();
    grid->setContentsMargins(9, 4, 9, 4); // in line with the boxes inside the groups
    grid->setHorizontalSpacing(8);
    auto* resRow = new QHBoxLayout();
    resRow->setSpacing(6);
    ResolutionWarning = new QLabel(Body());
    ResolutionWarning->setObjectName(QStringLiteral("ResolutionWarning"));
    ResolutionWarning->setPixmap(
        style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    ResolutionWarning->setToolTip(
        QStringLiteral("Warning: Aspect ratio doesn't match project aspect "
                       "ratio setting under \"Options | Project Settings\"."));
    ResolutionWarning->setAccessibleName(ResolutionWarning->toolTip());
    ResolutionWarning->setFixedWidth(18);
    // Its place stays while it is hidden: the box beside it does not jump.
    QSizePolicy keep = ResolutionWarning->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    ResolutionWarning->setSizePolicy(keep);
    Resolution = new QComboBox(Body());
    NameControl(Resolution, "Resolution", QStringLiteral("Resolution"));
    for (const char* r : kVideoResolutions)
        Resolution->addItem(QString::fromLatin1(r));
    Resolution->setCurrentIndex(kDefaultVideoResolution);
    resRow->addWidget(ResolutionWarning);
    resRow->addWidget(Resolution, 1);
    grid->addLayout(resRow, 0, 0, 1, 2);

    // The custom size under the resolution box, in line with it.
    LRes = new QWidget(Body());
    LRes->setObjectName(QStringLiteral("LRes"));
    auto* lres = new QHBoxLayout(LRes);
    // The indent is the warning's fixed 18 pixels plus the row's spacing of 6, so 24. Both must be
    // set before this line reads them.
    lres->setContentsMargins(ResolutionWarning->width() + resRow->spacing(), 0, 0, 0);
    W = new QSpinBox(LRes);
    W->setObjectName(QStringLiteral("W"));
    // The lower limit of 10, here and for the height, also means a custom size never brings a zero
    // into the aspect ratio.
    W->setRange(10, 10000);
    W->setAccessibleName(QStringLiteral("Custom width"));
    H = new QSpinBox(LRes);
    H->setObjectName(QStringLiteral("H"));
    H->setRange(10, 10000);
    H->setAccessibleName(QStringLiteral("Custom height"));
    lres->addWidget(W);
    lres->addWidget(new QLabel(QStringLiteral("by"), LRes));
    lres->addWidget(H);
    lres->addStretch(1);
    grid->addWidget(LRes, 1, 0, 1, 2);

    AspectRatioCorrection = new QComboBox(Body());
    AspectRatioCorrection->setObjectName(QStringLiteral("AspectRatioCorrection"));
    AspectRatioCorrection->addItems(
        {QStringLiteral("Off (stretch)"), QStringLiteral("Letterbox"), QStringLiteral("Crop")});
    AddLabel(grid, 2, QStringLiteral("Maintain aspect ratio by:"), AspectRatioCorrection);
    grid->addWidget(AspectRatioCorrection, 2, 1);

    FrameRate = new QDoubleSpinBox(Body());
    FrameRate->setObjectName(QStringLiteral("FrameRate"));
    FrameRate->setRange(5, 60);
    FrameRate->setSingleStep(5);
    // Three decimals leave room for rates such as 23.976.
    FrameRate->setDecimals(3);
    AddLabel(grid, 3, QStringLiteral("Video frame rate (fps):"), FrameRate);
    grid->addWidget(FrameRate, 3, 1);

    VideoBitrate = new QSpinBox(Body());
    VideoBitrate->setObjectName(QStringLiteral("VideoBitrate"));
    VideoBitrate->setRange(10, 100000);
    VideoBitrate->setSingleStep(100);
    AddLabel(grid, 4, QStringLiteral("Video bitrate (kbps):"), VideoBitrate);
    grid->addWidget(VideoBitrate, 4, 1);
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);

    AudioSettings = new QGroupBox(QStringLiteral(" Audio settings "), Body());
    AudioSettings->setObjectName(QStringLiteral("AudioSettings"));
    auto* agrid = new QGridLayout(AudioSettings);
    agrid->setHorizontalSpacing(8);
    Channels = new QComboBox(AudioSettings);
    Channels->setObjectName(QStringLiteral("Channels"));
    AddLabel(agrid, 0, QStringLiteral("Channels:"), Channels);
    agrid->addWidget(Channels, 0, 1);
    SamplingRate = new QComboBox(AudioSettings);
    SamplingRate->setObjectName(QStringLiteral("SamplingRate"));
    SamplingRateLabel = AddLabel(agrid, 1, QStringLiteral("Sampling rate:"), SamplingRate);
    agrid->addWidget(SamplingRate, 1, 1);
    AudioBitrate = new QComboBox(AudioSettings);
    AudioBitrate->setObjectName(QStringLiteral("AudioBitrate"));
    AudioBitrateLabel = AddLabel(agrid, 2, QStringLiteral("Audio bitrate:"), AudioBitrate);
    agrid->addWidget(AudioBitrate, 2, 1);
    agrid->setColumnStretch(1, 1);
    column->addWidget(AudioSettings);

    Play = new QCheckBox(QStringLiteral("Play video when finished"), Body());
    Play->setObjectName(QStringLiteral("Play"));
    column->addWidget(Play);
    column->addStretch(1);
    SetClientSize(380, 500);

    // Creation.
    BXRegistry store(L"Video Settings", formatName_);
    // No signal is connected yet and updating_ is still false, so the handlers are called by hand
    // during loading and leave the preset box alone.
    W->setValue(store.ReadInteger(L"Width", 1920));
    H->setValue(store.ReadInteger(L"Height", 1080));
    // The default passed to ReadString is the text already shown, so with nothing stored the
    // default resolution stays. The fallback is for a stored text that the list does not have.
    if (!SelectByText(Resolution,
                      Q(store.ReadString(L"Resolution", Resolution->currentText().toStdWString()))))
        Resolution->setCurrentIndex(kFallbackVideoResolution);
    ResolutionChange();
    if (!SelectByText(AspectRatioCorrection,
                      Q(store.ReadString(L"Aspect ratio",
                                         AspectRatioCorrection->currentText().toStdWString()))))
        AspectRatioCorrection->setCurrentIndex(0);
    FrameRate->setValue(store.ReadFloat(L"Frame rate", 30));
    VideoBitrate->setValue(static_cast<int>(store.ReadFloat(L"Video bitrate", 10000)));
    // Each item carries its channel count as data, which ChosenChannels reads back. "None" is
    // added without asking the writer, so the list is never empty.
    Channels->addItem(QStringLiteral("None"), 0);
    const std::pair<const char*, int> counts[] = {
        {"Mono", 1}, {"Stereo", 2}, {"3.1", 4}, {"5.1", 6}, {"7.1", 8}};
    // A setter that returns 0 has accepted the value; "5.1", for example, is listed only if the
    // format takes the mask for 6 channels.
    for (const auto& [name, n] : counts)
        if (probe_ && probe_->SetChannelMask(LowBitMask(n)) == 0)
            Channels->addItem(QString::fromLatin1(name), n);
    // A stored count this writer does not offer falls back to stereo, or the most the writer
    // offers: never silently to no sound.
    if (!SelectByText(Channels, Q(store.ReadString(L"Channels", L"Stereo"))) &&
        !SelectByText(Channels, QStringLiteral("Stereo")))
        Channels->setCurrentIndex(Channels->count() - 1);
    Play->setChecked(store.ReadBool(L"Play", false));
    ChannelsChange();
    // Changes by hand turn the preset to Custom from now on. The flag is set here because
    // PresetChange returns early for Custom and would then leave it false.
    updating_ = true;
    if (!SelectByText(Preset, Q(store.ReadString(L"Preset", Preset->currentText().toStdWString()))))
        Preset->setCurrentIndex(0);
    // A stored preset replaces the picture and sound values loaded above with its own; under
    // Custom the loaded values stay.
    PresetChange();

    connect(Resolution, &QComboBox::currentIndexChanged, this, [this] { ResolutionChange(); });
    // A custom size needs only the aspect check: picking the custom item in the resolution box by
    // hand has already turned the preset to Custom.
    connect(W, &QSpinBox::valueChanged, this, [this] { AspectChange(); });
    connect(H, &QSpinBox::valueChanged, this, [this] { AspectChange(); });
    connect(Channels, &QComboBox::currentIndexChanged, this, [this] { ChannelsChange(); });
    connect(Preset, &QComboBox::currentIndexChanged, this, [this] { PresetChange(); });
    connect(VideoBitrate, &QSpinBox::valueChanged, this, [this] { Change(); });
    connect(FrameRate, &QDoubleSpinBox::valueChanged, this, [this] { Change(); });
    connect(SamplingRate, &QComboBox::currentIndexChanged, this, [this] { Change(); });
    connect(AudioBitrate, &QComboBox::currentIndexChanged, this, [this] { Change(); });
}

TVideoSettingsForm::~TVideoSettingsForm() {
    if (probe_) probe_->Release();
}

void TVideoSettingsForm::GetResolution(int& width, int& height) const {
    if (Resolution->currentIndex() == 0) {
        width = W->value();
        height = H->value();
        return;
    }
    int w = 0, h = 0;
    const QByteArray text = Resolution->currentText().toLatin1();
    // Skips everything up to the opening bracket and reads the two numbers behind it: a text
    // ending in "(1920 x 1080)" gives 1920 and 1080. The skipped part is not counted, so 2 means
    // that both were read.
    if (std::sscanf(text.constData(), "%*[^(](%d x %d", &w, &h) == 2) {
        width = w;
        height = h;
    }
}

int TVideoSettingsForm::ChosenChannels() const {
    return Channels->currentData().toInt();
}
// With no item chosen (the writer took none of the offered values), 44100 Hz and 128 kbps.
int TVideoSettingsForm::ChosenSamplingRate() const {
    const int rate = LeadingNumber(SamplingRate->currentText());
    return rate != 0 ? rate : kVideoFallbackRate;
}
int TVideoSettingsForm::ChosenAudioKbps() const {
    const int kbps = LeadingNumber(AudioBitrate->currentText());
    return kbps != 0 ? kbps : kVideoFallbackAudioKbps;
}

Bvid::Format* TVideoSettingsForm::CreateChosenFormat() const {
    // Format() cannot be called on a const writer, hence the cast; the settings below go to a
    // clone only.
    const Bvid::Format* base = const_cast<Bvid::VideoFile&>(writer_).Format();
    if (!base) return nullptr;
    Bvid::Format* f = base->Clone();
    if (!f) return nullptr;
    // This size is used if the resolution's text cannot be read.
    int w = 640, h = 360;
    GetResolution(w, h);
    const int channels = ChosenChannels();
    // The calls stop at the first value refused. Bit rates go from kbps to bits per second: 10000
    // becomes 10000000, and even the box's maximum of 100000 fits an int after the multiplication.
    bool ok = f->SetSize(w, h) == 0 && f->SetFrameRate(FrameRate->value()) == 0 &&
              f->SetVideoBitRate(VideoBitrate->value() * 1000) == 0 &&
              f->SetChannelMask(LowBitMask(channels)) == 0;
    // Without sound the rate boxes may be empty or left over from an earlier count, so they are
    // not applied.
    if (ok && channels > 0)
        ok = f->SetAudioRate(ChosenSamplingRate()) == 0 &&
             f->SetAudioBitRate(ChosenAudioKbps() * 1000) == 0;
    if (!ok) {
        // The half-set clone is released here, as the caller gets only null and could not do it.
        f->Release();
        return nullptr;
    }
    return f;
}

void TVideoSettingsForm::SetAudioEnabled(bool enabled) {
    AudioSettings->setEnabled(enabled);
    // If this changes the selection, the signal runs ChannelsChange, which greys the rate rows
    // and, while updating_ is true, turns the preset to Custom. Enabling the group again does not
    // bring the old count back.
    if (!enabled) Channels->setCurrentIndex(0);
}

unsigned TVideoSettingsForm::FlashColour(const QWidget* box) {
    // A box that has never flashed has no such property, and the empty value converts to 0.
    return box->property("flash").toUInt();
}

namespace {

// A colour laid over a whole box, text and frame included, at an opacity that fades; the box
// itself is drawn as always and keeps its size. Presses go through to the box.
class FlashOverlay : public QWidget {
public:
    FlashOverlay(QWidget* box, QRgb colour) : QWidget(box), colour_(colour) {
        setObjectName(QStringLiteral("Flash"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(box->rect());
        // The overlay is not in a layout, so it watches the box for size changes and resizes
        // itself to match.
        box->installEventFilter(this);
        raise();
        // A child created under a parent that is already on screen stays hidden until it is shown
        // explicitly.
        show();
    }
    void SetOpacity(double opacity) {
        opacity_ = opacity;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setOpacity(opacity_);
        p.fillRect(rect(), QColor::fromRgba(colour_));
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        // The event is only observed; returning false lets the box handle it as usual.
        return false;
    }

private:
    QRgb colour_;
    double opacity_ = 0;
};

} // namespace

// Marks a box that a preset has set: green if it took the preset's value, red if another had to
// stand in. The colour is also kept as a property, so FlashColour still reports it after the
// overlay has faded and gone.
void TVideoSettingsForm::Flash(QWidget* box, bool ok) {
    const unsigned colour = ok ? 0xFF00FF00u : 0xFFFF0000u;
    box->setProperty("flash", colour);
    // A box flashed again starts afresh in its new colour.
    delete box->findChild<QWidget*>(QStringLiteral("Flash"), Qt::FindDirectChildrenOnly);
    auto* overlay = new FlashOverlay(box, colour);
    // The animation belongs to the overlay, so deleting the overlay in the middle of a flash ends
    // the animation too.
    auto* animation = new QVariantAnimation(overlay);
    // The fade is linear over one second: after 500 ms the opacity is about 0.375.
    animation->setStartValue(0.75);
    animation->setEndValue(0.0);
    animation->setDuration(1000);
    connect(animation, &QVariantAnimation::valueChanged, overlay,
            [overlay](const QVariant& v) { overlay->SetOpacity(v.toDouble()); });
    connect(animation, &QVariantAnimation::finished, overlay, &QObject::deleteLater);
    overlay->SetOpacity(0.75);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void TVideoSettingsForm::ResolutionChange() {
    LRes->setEnabled(Resolution->currentIndex() == 0);
    // This runs PresetChange through the signal, but it returns at once for index 0, so the other
    // boxes keep their values.
    if (updating_) Preset->setCurrentIndex(0);
    AspectChange();
}

void TVideoSettingsForm::AspectChange() {
    int w = 640, h = 360;
    GetResolution(w, h);
    // Ratios are compared in steps of 1/200, so sizes that differ only by pixel rounding count as
    // equal: 1920 by 1080 gives 355.56 and 1366 by 768 gives 355.73, and both round to 356. A 4:3
    // size gives 267 and brings up the warning against a 16:9 project.
    const auto key = [](double a) { return static_cast<long long>(a * 200 + 0.5); };
    ResolutionWarning->setVisible(h > 0 &&
                                  key(static_cast<double>(w) / h) != key(Project().aspectRatio));
}

void TVideoSettingsForm::ChannelsChange() {
    if (updating_) Preset->setCurrentIndex(0);
    const int t = ChosenChannels();
    // With no sound the rate rows, captions included, are greyed out.
    SamplingRateLabel->setEnabled(t > 0);
    SamplingRate->setEnabled(t > 0);
    AudioBitrateLabel->setEnabled(t > 0);
    AudioBitrate->setEnabled(t > 0);
    // With no sound the two lists keep their contents; the next count above 0 refills them.
    if (t <= 0) return;
    const bool wasUpdating = updating_;
    // Clearing and filling the lists emits index changes that reach Change, which would turn the
    // preset to Custom. The old value is put back at the end rather than true, because
    // PresetChange calls this with the flag already false.
    updating_ = false;
    BXRegistry store(L"Video Settings", formatName_);
    SamplingRate->clear();
    // Up to two channels get rates of 48000 Hz and below, more channels get 44100 Hz and above, in
    // both cases only those the probe accepts.
    for (int r : kVideoSettingRates)
        if (probe_ && probe_->SetAudioRate(r) == 0 &&
            ((t <= 2 && r < 48001) || (t > 2 && r > 44099)))
            SamplingRate->addItem(QStringLiteral("%1 Hz").arg(r), r);
    // The refilled list takes its selection from the stored settings, not from what was selected
    // before; failing that, the first rate, or no selection if the list is empty.
    if (!SelectByText(SamplingRate, Q(store.ReadString(L"Sampling rate", L"44100 Hz"))))
        SamplingRate->setCurrentIndex(SamplingRate->count() > 0 ? 0 : -1);
    AudioBitrate->clear();
    // Up to two channels are offered at most 384 kbps, more channels at least 128.
    for (int k : kVideoSettingAudioKbps)
        if (probe_ && probe_->SetAudioBitRate(k * 1000) == 0 &&
            ((t <= 2 && k <= 384) || (t > 2 && k >= 128)))
            AudioBitrate->addItem(QStringLiteral("%1 kbps").arg(k), k);
    if (!SelectByText(AudioBitrate, Q(store.ReadString(L"Audio bitrate", L"192 kbps"))))
        AudioBitrate->setCurrentIndex(AudioBitrate->count() > 1 ? 1 : AudioBitrate->count() - 1);
    updating_ = wasUpdating;
}

void TVideoSettingsForm::PresetChange() {
    const int i = Preset->currentIndex();
    // Custom and an empty selection (-1) leave all the boxes alone.
    if (i < 1 || i > kPresetCount) return;
    const PresetRow& p = kVideoPresets[i - 1];
    // The boxes moved below emit signals whose handlers would otherwise turn the preset straight
    // back to Custom.
    updating_ = false;
    // The resolution is found by its height alone: a preset height of 720 takes the first item
    // containing "x 720".
    for (int r = 0; r < Resolution->count(); ++r)
        if (Resolution->itemText(r).contains(QStringLiteral("x %1").arg(p.height))) {
            Resolution->setCurrentIndex(r);
            break;
        }
    // Setting an index that is already current emits nothing, and in the constructor no signal is
    // connected, so the handler is called directly.
    ResolutionChange();
    Flash(Resolution, true);
    VideoBitrate->setValue(p.videoKbps);
    FrameRate->setValue(p.fps);
    Flash(VideoBitrate, true);
    Flash(FrameRate, true);
    const bool channelsOk = SelectByTag(Channels, p.channels);
    // If the writer does not offer the preset's count, the last one it does offer is used, and the
    // box flashes red.
    if (!channelsOk) Channels->setCurrentIndex(Channels->count() - 1);
    // This must come before the rate and bit rate are chosen, because it empties and refills both
    // lists.
    ChannelsChange();
    Flash(Channels, channelsOk);
    bool rateOk = false;
    for (int r = 0; r < SamplingRate->count() && !rateOk; ++r)
        if (SamplingRate->itemText(r).contains(QString::number(p.rate))) {
            SamplingRate->setCurrentIndex(r);
            rateOk = true;
        }
    // Without the preset's rate, 48000 Hz is tried; if that is missing too, the selection made by
    // ChannelsChange stays. The flash is red in either case.
    if (!rateOk)
        for (int r = 0; r < SamplingRate->count(); ++r)
            if (SamplingRate->itemText(r).contains(QStringLiteral("48000"))) {
                SamplingRate->setCurrentIndex(r);
                break;
            }
    Flash(SamplingRate, rateOk);
    bool kbpsOk = false;
    for (int r = 0; r < AudioBitrate->count() && !kbpsOk; ++r)
        if (AudioBitrate->itemText(r).contains(QString::number(p.audioKbps))) {
            AudioBitrate->setCurrentIndex(r);
            kbpsOk = true;
        }
    if (!kbpsOk) AudioBitrate->setCurrentIndex(AudioBitrate->count() - 1);
    Flash(AudioBitrate, kbpsOk);
    // The preset is in place, so the next change by hand makes it Custom.
    updating_ = true;
}

void TVideoSettingsForm::Change() {
    if (updating_) Preset->setCurrentIndex(0);
}

bool TVideoSettingsForm::FormCloseQuery() {
    // The width is asked about also when the range check refused: both say what is wrong.
    bool canClose = CheckFuseRange(Range->currentIndex());
    // Only a custom width is checked: 1366 leaves 6 when divided by 16 and brings up the question,
    // 1920 leaves 0 and does not.
    if (Resolution->currentIndex() == 0 && W->value() % 16 != 0 &&
        AskYesNo(L"Using a width that is not an exact multiple of 16 may not work in some "
                 L"programs.  Continue?") != MsgResult::Yes)
        canClose = false;
    // The choices are stored even when the dialog stays open. The project range is not among them,
    // so it starts at the first item each time.
    BXRegistry store(L"Video Settings", formatName_);
    store.WriteString(L"Preset", Preset->currentText().toStdWString());
    store.WriteString(L"Resolution", Resolution->currentText().toStdWString());
    store.WriteInteger(L"Width", W->value());
    store.WriteInteger(L"Height", H->value());
    store.WriteString(L"Aspect ratio", AspectRatioCorrection->currentText().toStdWString());
    store.WriteFloat(L"Frame rate", FrameRate->value());
    store.WriteFloat(L"Video bitrate", VideoBitrate->value());
    store.WriteString(L"Channels", Channels->currentText().toStdWString());
    // With "None" the earlier stored rates are kept, ready for when sound is chosen again.
    if (ChosenChannels() > 0) {
        store.WriteString(L"Sampling rate", SamplingRate->currentText().toStdWString());
        store.WriteString(L"Audio bitrate", AudioBitrate->currentText().toStdWString());
    }
    store.WriteBool(L"Play", Play->isChecked());
    return canClose;
}

void TVideoSettingsForm::done(int result) {
    // Returning without calling the base keeps the dialog open. Any result other than OK skips the
    // checks and stores nothing.
    if (result == kResultOk && !FormCloseQuery()) return;
    TBaseForm::done(result);
}
