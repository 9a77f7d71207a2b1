// The custom raw attributes page.
#include <QGridLayout>

#include "audiofile/formats/raw.h"
#include "audiofile/ui/audiopages.h"
#include "platform/ui/widgetkit.h"

namespace {

// Item index = RawFormat encoding number.
const char* const kEncodings[] = {
    "PCM", "µ-Law", "A-Law", "ISDN A-Law", "ASCII float", "ASCII 16 bit integer", "IEEE float"};
constexpr int kIeeeFloatItem = 6;
constexpr int kRateMinimum = 100;
constexpr int kDefaultRate = 44100;

void FillItems(QComboBox* box, std::initializer_list<const char*> items, const char* selected) {
    box->clear();
    for (const char* item : items)
        box->addItem(QString::fromUtf8(item));
    box->setCurrentIndex(box->findText(QString::fromUtf8(selected)));
}

void HideAndClear(QCheckBox* box) {
    box->setVisible(false);
    box->setChecked(false);
}

} // namespace

TRawForm::TRawForm(RawFormat& format, QWidget* parent) : TAudioPageForm(parent), format_(format) {
    setWindowTitle(QStringLiteral("Custom Raw Attributes"));
    Encoding = new QComboBox(this);
    Encoding->setObjectName(QStringLiteral("Encoding"));
    for (const char* e : kEncodings)
        Encoding->addItem(QString::fromUtf8(e));
    Channels = new QSpinBox(this);
    Channels->setObjectName(QStringLiteral("Channels"));
    Channels->setRange(1, 2);
    Rate = new QSpinBox(this);
    Rate->setObjectName(QStringLiteral("Rate"));
    Rate->setRange(kRateMinimum, 200000);
    Rate->setSingleStep(100);
    SkipBytes = new QSpinBox(this);
    SkipBytes->setObjectName(QStringLiteral("SkipBytes"));
    SkipBytes->setRange(0, 1000000);
    Bits = new QComboBox(this);
    Bits->setObjectName(QStringLiteral("Bits"));
    BitsLabel = new QLabel(QStringLiteral("Bits:"), this);
    Unsigned = new QCheckBox(QStringLiteral("Unsigned"), this);
    Unsigned->setObjectName(QStringLiteral("Unsigned"));
    BigEndian = new QCheckBox(QStringLiteral("Big endian (MSB first)"), this);
    BigEndian->setObjectName(QStringLiteral("BigEndian"));

    // Each caption names its control for screen readers.
    auto* grid = new QGridLayout(this);
    // The page is 334 x 189: small margins give each of the six rows its height.
    grid->setContentsMargins(8, 6, 8, 6);
    grid->setVerticalSpacing(3);
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    AddLabel(grid, 0, QStringLiteral("Encoding:"), Encoding, 0, left);
    grid->addWidget(Encoding, 0, 1);
    AddLabel(grid, 1, QStringLiteral("Channels:"), Channels, 0, left);
    grid->addWidget(Channels, 1, 1);
    AddLabel(grid, 2, QStringLiteral("Sample rate:"), Rate, 0, left);
    grid->addWidget(Rate, 2, 1);
    AddLabel(grid, 3, QStringLiteral("Skip bytes:"), SkipBytes, 0, left);
    grid->addWidget(SkipBytes, 3, 1);
    BitsLabel->setBuddy(Bits);
    Bits->setAccessibleName(QStringLiteral("Bits"));
    // A drop-down reads its value as its name: the description says what it is.
    Bits->setAccessibleDescription(Bits->accessibleName());
    grid->addWidget(BitsLabel, 4, 0);
    grid->addWidget(Bits, 4, 1);
    grid->addWidget(Unsigned, 5, 0);
    grid->addWidget(BigEndian, 5, 1);

    connect(Encoding, &QComboBox::currentIndexChanged, this, [this] { EncodingChanged(); });
    connect(Bits, &QComboBox::currentIndexChanged, this, [this] {
        if (!filling_) BitsChanged();
    });
}

// PCM offers 8 to 32 bits and both check boxes; IEEE float 32 or 64 bits and the byte order;
// the other encodings have a fixed sample size and neither.
void TRawForm::EncodingChanged() {
    int item = Encoding->currentIndex();
    filling_ = true;
    if (item == 0) {
        FillItems(Bits, {"8", "12", "16", "24", "32"}, "16");
        Unsigned->setVisible(true);
        BigEndian->setVisible(true);
    } else if (item == kIeeeFloatItem) {
        FillItems(Bits, {"32", "64"}, "32");
        HideAndClear(Unsigned);
        BigEndian->setVisible(true);
        // Float samples of either size have a byte order (8-bit PCM may have disabled the box).
        BigEndian->setEnabled(true);
    } else {
        Bits->clear();
        HideAndClear(Unsigned);
        HideAndClear(BigEndian);
    }
    filling_ = false;
    bool bits = item == 0 || item == kIeeeFloatItem;
    Bits->setVisible(bits);
    BitsLabel->setVisible(bits);
    if (item == 0) BitsChanged();
}

// PCM only: 8-bit samples have no byte order, 24 and 32-bit ones are always signed.
void TRawForm::BitsChanged() {
    if (Encoding->currentIndex() != 0) return;
    int bits = Bits->currentText().toInt();
    if (bits == 8) {
        Unsigned->setEnabled(true);
        BigEndian->setEnabled(false);
        BigEndian->setChecked(false);
    } else if (bits == 12 || bits == 16) {
        Unsigned->setEnabled(true);
        BigEndian->setEnabled(true);
    } else {
        Unsigned->setEnabled(false);
        Unsigned->setChecked(false);
        BigEndian->setEnabled(true);
    }
}

void TRawForm::Fill() {
    int encoding =
        format_.encoding >= 0 && format_.encoding <= kIeeeFloatItem ? format_.encoding : 0;
    {
        QSignalBlocker block(Encoding);
        Encoding->setCurrentIndex(encoding);
    }
    EncodingChanged();
    if (!Bits->isHidden()) {
        int item = Bits->findText(QString::number(format_.bits));
        if (item >= 0) {
            filling_ = true;
            Bits->setCurrentIndex(item);
            filling_ = false;
        }
        BitsChanged();
    }
    SkipBytes->setValue(format_.headerBytes);
    Rate->setValue(format_.rate < kRateMinimum ? kDefaultRate : format_.rate);
    Channels->setValue(format_.channels);
    Unsigned->setChecked(!format_.isSigned);
    BigEndian->setChecked(format_.bigEndian);
}

bool TRawForm::Validate() {
    int encoding = Encoding->currentIndex();
    if (encoding < 0) return false;
    RawFormat probe;
    probe.encoding = encoding;
    probe.bits = 0;
    // The companded and text encodings fix their own sample size (their coders, size and
    // comparison never read the bits): they keep the bytes per sample divided by 8.
    format_.bits = !Bits->isHidden() ? Bits->currentText().toInt() : probe.BytesPerSample() / 8;
    format_.encoding = encoding;
    format_.headerBytes = SkipBytes->value();
    format_.rate = Rate->value();
    format_.channels = Channels->value();
    format_.isSigned = !Unsigned->isChecked();
    format_.bigEndian = BigEndian->isChecked();
    int flags = RawFormat::FlagRawDerived;
    if (encoding == RawFormat::AsciiFloat || encoding == RawFormat::AsciiInt16)
        flags |= RawFormat::FlagsCoded;
    format_.SetFlags(flags);
    return true;
}
