/*
 * Fills the dialog's controls from the playback settings and copies only changed choices back. The
 * constructor selects an entry for each stored value, falling back where none matches, and then
 * remembers the resulting selections. ApplyToSettings compares the controls with those remembered
 * selections, so a fallback shown to the user does not by itself overwrite the stored value.
 * ShowPlaybackOptions runs the sequence: build, execute, apply, save; the last two happen only
 * after OK.
 */
#include "playback/ui/playback_options_form.h"

#include "platform/ui/widgetkit.h"
#include "playback/deviceio.h"
#include "playback/playback_settings.h"
#include "project/host.h"
#include "project/projectsettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>

#include <algorithm>
#include <memory>

namespace {

// The number a text starts with ("1080p" -> 1080); 0 when it starts with none.
int LeadingInt(const QString& text) {
    // The limit is tested before each multiplication, so the largest result is 99999999 * 10 + 9 =
    // 999999999, which fits an int. Further digits are ignored.
    int value = 0;
    int i = 0;
    for (; i < text.size() && text[i].isDigit() && value < 100000000; ++i)
        value = value * 10 + text[i].digitValue();
    return i == 0 ? 0 : value;
}

QComboBox* MakeBox(QWidget* parent, const char* name, const QStringList& items) {
    return MakeComboBox(parent, name, items);
}

} // namespace

TPlaybackOptionsForm::TPlaybackOptionsForm(QWidget* owner) : TBaseForm(owner) {
    setWindowTitle(QStringLiteral("Playback Settings"));
    SetHelpKey(QStringLiteral("OptionsPlayback.html"));
    QWidget* body = Body();
    auto* grid = new QGridLayout(body);

    // Starts empty: the entries are added below, once the devices have been listed.
    Device = MakeBox(body, "Device", {});
    VideoQuality = MakeBox(body, "VideoQuality", {"1080p", "720p", "540p", "360p", "270p"});
    XResolution = new QLabel(body);
    XResolution->setObjectName(QStringLiteral("XResolution"));
    FrameRate =
        MakeBox(body, "FrameRate", {"60", "50", "48", "30", "25", "24", "20", "15", "10", "5"});
    Screen = MakeBox(body, "Screen", {"Integrated", "Window", "Toolbar"});
    ImageQuality = MakeBox(body, "ImageQuality", {"Full", "1080p", "540p", "270p"});
    LazyPreview = new QCheckBox(
        QStringLiteral("Lazy preview (skip or blank frames that are slow to load)"), body);
    LazyPreview->setObjectName(QStringLiteral("LazyPreview"));

    int row = 0;
    grid->addWidget(MakeLabel(body, nullptr, QStringLiteral("Audio playback device:"), Device), row,
                    0);
    // The row number advances with the last widget of a row, so a label and its control share one
    // row.
    grid->addWidget(Device, row++, 1, 1, 2);
    grid->addWidget(
        MakeLabel(body, nullptr, QStringLiteral("Video preview quality:"), VideoQuality), row, 0);
    grid->addWidget(VideoQuality, row, 1);
    grid->addWidget(XResolution, row++, 2);
    grid->addWidget(MakeLabel(body, nullptr, QStringLiteral("Frame rate (fps):"), FrameRate), row,
                    0);
    grid->addWidget(FrameRate, row++, 1);
    grid->addWidget(MakeLabel(body, nullptr, QStringLiteral("Screen:"), Screen), row, 0);
    grid->addWidget(Screen, row++, 1);
    grid->addWidget(
        MakeLabel(body, nullptr, QStringLiteral("Image section quality:"), ImageQuality), row, 0);
    grid->addWidget(ImageQuality, row++, 1);
    grid->addWidget(LazyPreview, row++, 0, 1, 3);
    grid->setColumnStretch(1, 1);

    const PlaybackSettings& s = Playback();
    int quality = 3; // "360p" when no item names the stored height
    const QString height = QString::number(s.resolutionHeight);
    // The first entry containing the stored digits wins: 540 matches "540p" and selects index 2.
    for (int i = 0; i < VideoQuality->count(); ++i) {
        if (VideoQuality->itemText(i).contains(height)) {
            quality = i;
            break;
        }
    }
    VideoQuality->setCurrentIndex(quality);
    // A rate that is not listed gives -1, an empty selection. ApplyToSettings then reads an empty
    // text, which is no number, and leaves the stored rate alone.
    FrameRate->setCurrentIndex(FrameRate->findText(QString::number(s.frameRate)));
    Screen->setCurrentIndex(s.screenMode >= 0 && s.screenMode < Screen->count() ? s.screenMode
                                                                                : -1);
    LazyPreview->setChecked(s.lazy);
    // "Full" stands for every height without an entry of its own. Choosing it stores 0, since its
    // text has no leading digits; 0 is then looked up as "0p", not found, and shown as "Full"
    // again.
    const int image = ImageQuality->findText(QString::number(s.imageHeight) + "p");
    ImageQuality->setCurrentIndex(image >= 0 ? image : 0);

    // Playback always uses the plain devices.
    SelectAudioApi(DeviceIO::kDirectSound);
    DeviceList list;
    ListAudioDevices(list, 1, 1);
    for (const auto& d : list)
        Device->addItem(QString::fromStdWString(d->Name()));
    // The box holds copies of the names, so the device objects can go now. The settings identify a
    // device by its name alone.
    ClearAudioDeviceList(list);
    if (Device->count() == 0) {
        UserInterface().ShowError(L"No playback devices were detected.");
    } else {
        const int chosen = Device->findText(QString::fromStdWString(s.audioDevice));
        Device->setCurrentIndex(chosen >= 0 ? chosen : 0);
    }

    // Taken after all fallbacks, since these indexes define "unchanged". If the stored device is
    // absent, entry 0 is shown and remembered as 0, and an OK without a new choice keeps the
    // absent device's name.
    shownDevice_ = Device->currentIndex();
    shownQuality_ = VideoQuality->currentIndex();
    shownRate_ = FrameRate->currentIndex();
    shownScreen_ = Screen->currentIndex();
    shownImage_ = ImageQuality->currentIndex();
    shownLazy_ = LazyPreview->isChecked();

    // Connected only after the boxes are filled, so the selections made above do not run the
    // handler.
    connect(VideoQuality, &QComboBox::currentIndexChanged, this, [this] { VideoQualityChange(); });
    connect(ImageQuality, &QComboBox::currentIndexChanged, this, [this] { VideoQualityChange(); });

    // A single-border dialog: its size is fixed to what its rows need, with room for the widest
    // picture size any quality shows.
    int widest = 0;
    for (int i = 0; i < VideoQuality->count(); ++i) {
        const int h = LeadingInt(VideoQuality->itemText(i));
        widest = std::max(widest, XResolution->fontMetrics().horizontalAdvance(
                                      QStringLiteral("(%1 x %2)").arg(WidthForHeight(h)).arg(h)));
    }
    XResolution->setMinimumWidth(widest);
    // Sets the first text by hand, as no signal has done so, and before sizeHint, so that the
    // label is measured with its contents.
    VideoQualityChange();
    const QSize need = sizeHint();
    SetClientSize(need.width(), need.height());
}

void TPlaybackOptionsForm::VideoQualityChange() {
    const int h = LeadingInt(VideoQuality->currentText());
    XResolution->setText(QStringLiteral("(%1 x %2)").arg(WidthForHeight(h)).arg(h));
}

void TPlaybackOptionsForm::ApplyToSettings() {
    PlaybackSettings& s = Playback();
    // A height or rate of 0 would make an empty picture or a zero frame step later on.
    const int height = LeadingInt(VideoQuality->currentText());
    // Changes are judged by index, so choosing another entry and then returning to the first one
    // counts as no change.
    if (height > 0 && VideoQuality->currentIndex() != shownQuality_) s.resolutionHeight = height;
    bool ok = false;
    // The whole text must be a number here, unlike LeadingInt, which accepts a suffix.
    const int rate = FrameRate->currentText().toInt(&ok);
    if (ok && rate > 0 && FrameRate->currentIndex() != shownRate_) s.frameRate = rate;
    if (Device->currentIndex() >= 0 && Device->currentIndex() != shownDevice_)
        s.audioDevice = Device->currentText().toStdWString();
    // The index itself is stored, so the order of the Screen entries is part of the settings'
    // meaning and must not be rearranged.
    if (Screen->currentIndex() >= 0 && Screen->currentIndex() != shownScreen_)
        s.screenMode = Screen->currentIndex();
    // A result of 0 is valid here, unlike for the preview height: it is how "Full" is stored.
    if (ImageQuality->currentIndex() != shownImage_)
        s.imageHeight = LeadingInt(ImageQuality->currentText());
    if (LazyPreview->isChecked() != shownLazy_) s.lazy = LazyPreview->isChecked();
}

bool ShowPlaybackOptions() {
    // The form outlives its modal loop, so its controls can still be read after exec returns.
    auto form = std::make_unique<TPlaybackOptionsForm>(QApplication::activeWindow());
    if (form->exec() != TBaseForm::kResultOk) return false;
    form->ApplyToSettings();
    SavePlaybackSettings();
    return true;
}
