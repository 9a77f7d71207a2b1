// The MP3 encoding page.
#include <QGridLayout>
#include <QGroupBox>
#include <QVBoxLayout>

#include "audiofile/formats/mpeg.h"
#include "audiofile/ui/audiopages.h"
#include "platform/ui/widgetkit.h"

namespace {

// Edits an Mp3Settings object through a fixed-size form. The constructor fills the lists that
// never change and connects the signals; Fill then loads the settings and builds the two bit rate
// lists, which depend on the sampling rate. Choosing another rate rebuilds these lists, and
// switching variable bit rate off ties the maximum to the minimum. Validate checks the choices
// before it writes any of them back.
const int kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
// Channel modes in the order of their numbers.
const char* const kChannelModes[] = {"Stereo", "Joint stereo", "Dual channel", "Mono"};
// Qualities 0 to 9 take the items 1 to 10 of the box, because item 0 stands for constant bit rate.
constexpr int kVbrLevels = 10;

} // namespace

TMP3Form::TMP3Form(Mp3Settings& settings, QWidget* parent)
    : TAudioPageForm(parent), settings_(settings) {
    setWindowTitle(QStringLiteral("MP3"));
    auto combo = [this](const char* name) { return MakeComboBox(this, name); };
    Rate = combo("Rate");
    for (int r : kRates)
        Rate->addItem(QString::number(r));
    Channel = combo("Channel");
    for (const char* m : kChannelModes)
        Channel->addItem(QString::fromLatin1(m));
    Bitrate = combo("Bitrate");
    MaxRate = combo("MaxRate");
    To = new QLabel(QStringLiteral("to"), this);
    VBRMode = combo("VBRMode");
    VBRMode->addItem(QStringLiteral("Constant bit rate"));
    for (int q = 0; q < kVbrLevels; ++q)
        VBRMode->addItem(QString::number(q));

    auto* group = new QGroupBox(QStringLiteral(" MPEG settings  "), this);
    Private = new QCheckBox(QStringLiteral("Private"), group);
    Crc = new QCheckBox(QStringLiteral("Include CRC"), group);
    Copyright = new QCheckBox(QStringLiteral("Copyright"), group);
    Original = new QCheckBox(QStringLiteral("Original"), group);
    auto* flags = new QGridLayout(group);
    // The page is 334 x 189: the margins are kept small so that every control gets its height.
    flags->setContentsMargins(8, 2, 8, 2);
    flags->setVerticalSpacing(0);
    flags->addWidget(Private, 0, 0);
    flags->addWidget(Crc, 0, 1);
    flags->addWidget(Copyright, 1, 0);
    flags->addWidget(Original, 1, 1);

    // Each caption names its control for screen readers; the highest rate follows "to".
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 6, 8, 6);
    grid->setVerticalSpacing(3);
    // The lowest and the highest bit rate share the row evenly.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    AddLabel(grid, 0, QStringLiteral("Sampling rate:"), Rate, 0, left);
    grid->addWidget(Rate, 0, 1, 1, 3);
    AddLabel(grid, 1, QStringLiteral("Channels:"), Channel, 0, left);
    grid->addWidget(Channel, 1, 1, 1, 3);
    AddLabel(grid, 2, QStringLiteral("Bitrate range:"), Bitrate, 0, left);
    grid->addWidget(Bitrate, 2, 1);
    grid->addWidget(To, 2, 2);
    NameControl(MaxRate, nullptr, QStringLiteral("Highest bit rate"));
    grid->addWidget(MaxRate, 2, 3);
    AddLabel(grid, 3, QStringLiteral("VBR quality:"), VBRMode, 0, left);
    grid->addWidget(VBRMode, 3, 1, 1, 3);
    grid->addWidget(group, 4, 0, 1, 4);

    // Connected after the lists are filled: the first item added to an empty combo box becomes
    // current and signals it, which would run the handlers during construction. The bit rate boxes
    // stay empty until Fill.
    connect(Rate, &QComboBox::currentIndexChanged, this, [this] { RateChanged(); });
    connect(VBRMode, &QComboBox::currentIndexChanged, this, [this] { VbrModeChanged(); });
}

// Selects the item whose text is the number. A number not in the list falls back to item 0, which
// in the bit rate boxes is the highest rate; an empty box keeps index -1.
void TMP3Form::SelectNumber(QComboBox* box, int value) {
    int item = box->findText(QString::number(value));
    box->setCurrentIndex(item >= 0 ? item : 0);
}

// Gives both boxes the same list, highest rate first, without the table entries above the limit
// for the sampling rate. At 8000 Hz the indexes 1 to 6 are dropped and 8 items remain.
void TMP3Form::FillBitrates() {
    int rate = Rate->currentText().toInt();
    for (QComboBox* box : {Bitrate, MaxRate}) {
        QSignalBlocker block(box);
        box->clear();
        for (int index = 1; index <= 14; ++index)
            if (MpegBitrateForIndex(rate, index) <= MpegHighestBitrate(rate))
                box->addItem(QString::number(MpegBitrateForIndex(rate, index)));
    }
}

void TMP3Form::Fill() {
    {
        // RateChanged must not run here, as the lists are built explicitly below. Relying on the
        // signal would also fail for 8000 Hz: item 0 is already current, so no change is
        // signalled.
        QSignalBlocker block(Rate);
        SelectNumber(Rate, settings_.rate);
    }
    // The lists must exist before SelectNumber looks up the two bit rates.
    FillBitrates();
    Channel->setCurrentIndex(
        settings_.channelMode >= 0 && settings_.channelMode < 4 ? settings_.channelMode : 0);
    SelectNumber(Bitrate, settings_.bitRate);
    SelectNumber(MaxRate, settings_.maxBitRate);
    bool vbr = (settings_.flags & Mp3Settings::FlagVbr) != 0;
    {
        // Blocked so that VbrModeChanged does not overwrite the maximum just selected; the enabled
        // states are set below instead.
        QSignalBlocker block(VBRMode);
        // Quality 4 becomes item 5; a quality outside 0 to 9 falls back to item 0.
        int item = vbr ? settings_.vbrQuality + 1 : 0;
        VBRMode->setCurrentIndex(item >= 0 && item < VBRMode->count() ? item : 0);
    }
    To->setEnabled(vbr);
    MaxRate->setEnabled(vbr);
    Private->setChecked(settings_.headerFlags & Mp3Settings::Private);
    Crc->setChecked(settings_.headerFlags & Mp3Settings::Crc);
    Copyright->setChecked(settings_.headerFlags & Mp3Settings::Copyright);
    Original->setChecked(settings_.headerFlags & Mp3Settings::Original);
}

// The bit rates a sampling rate allows differ by MPEG version: keep the chosen values where the
// new list has them.
void TMP3Form::RateChanged() {
    // Both values are read first, since FillBitrates clears the boxes. For example, 320000 chosen
    // at 44100 Hz is missing at 22050 Hz and turns into 160000, the first item there.
    int bitrate = Bitrate->currentText().toInt();
    int maximum = MaxRate->currentText().toInt();
    FillBitrates();
    SelectNumber(Bitrate, bitrate);
    SelectNumber(MaxRate, maximum);
}

void TMP3Form::VbrModeChanged() {
    bool vbr = VBRMode->currentIndex() > 0;
    To->setEnabled(vbr);
    MaxRate->setEnabled(vbr);
    // Copying the index is enough because FillBitrates gives both boxes identical lists.
    if (!vbr) MaxRate->setCurrentIndex(Bitrate->currentIndex());
}

bool TMP3Form::Validate() {
    // An index of -1 means an empty list, as before the first Fill; nothing is stored then.
    for (QComboBox* box : {Rate, Channel, Bitrate, MaxRate})
        if (box->currentIndex() < 0) return false;
    int item = VBRMode->currentIndex();
    int bitrate = Bitrate->currentText().toInt();
    int maximum = MaxRate->currentText().toInt();
    // The range matters only with variable bit rate, and equal ends are accepted. Every refusal
    // comes before the first write, so the settings stay whole.
    if (item > 0 && maximum < bitrate) {
        ShowAudioPageMessage(this, QStringLiteral("Bitrate minimum exceeds maximum."), true);
        return false;
    }
    settings_.rate = Rate->currentText().toInt();
    settings_.channelMode = Channel->currentIndex();
    settings_.bitRate = bitrate;
    settings_.maxBitRate = maximum;
    if (item <= 0) {
        settings_.flags &= ~Mp3Settings::FlagVbr;
        settings_.maxBitRate = bitrate;
        settings_.vbrQuality = 0;
    } else {
        settings_.flags |= Mp3Settings::FlagVbr;
        // Reverses the shift made in Fill: item 5 stores quality 4.
        settings_.vbrQuality = item - 1;
    }
    settings_.headerFlags = (Private->isChecked() ? Mp3Settings::Private : 0) |
                            (Crc->isChecked() ? Mp3Settings::Crc : 0) |
                            (Copyright->isChecked() ? Mp3Settings::Copyright : 0) |
                            (Original->isChecked() ? Mp3Settings::Original : 0);
    return true;
}
