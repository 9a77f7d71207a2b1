/*
 * Lets the user choose an output format from those the audio writer offers, narrowed by rate,
 * channels and bitrate. A preset sets the three filters, a change to a filter turns the preset
 * back to "Custom...", and both paths end in ListAttributes, which rebuilds the list. Each row
 * keeps its index in list_, through which the selection leads back to a format. The choices are
 * read in the constructor and written by FormCloseQuery when OK is accepted, under a registry name
 * taken from the format family.
 */
#include "shell/dialogs/audiosettingsform.h"

#include "audiofile/plugin/bap.h"
#include "audiofile/settings.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/widgetkit.h"
#include "playback/fuse.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QScrollBar>
#include <QVBoxLayout>

// The order matters: the Preset box puts "Custom..." first, so box index i means Presets[i - 1],
// and ListAttributes picks a bit depth by box index. The texts are also what the registry stores,
// so a renamed preset no longer matches an earlier choice.
const TAudioSettingsForm::PresetRow TAudioSettingsForm::Presets[kPresetCount] = {
    {"Low Quality Mono, 22050 Hz", 22050, 1, 96},   {"CD Quality Stereo, 44100 Hz", 44100, 2, 192},
    {"DVD Quality Stereo 48000 Hz", 48000, 2, 192}, {"DVD Quality 3.1, 48000 Hz", 48000, 4, 384},
    {"DVD Quality 5.1, 48000 Hz", 48000, 6, 384},   {"DVD Quality 7.1, 48000 Hz", 48000, 8, 768},
    {"HD Quality 7.1, 96000 Hz", 96000, 8, 768},
};

namespace {
constexpr int kItemHeight = 19;
// The number a text starts with ("48000 Hz" -> 48000); 0 for "Any ...".
int LeadingNumber(const QString& text) {
    bool ok = false;
    const int n = text.section(QLatin1Char(' '), 0, 0).toInt(&ok);
    return ok ? n : 0;
}
} // namespace

TAudioSettingsForm::TAudioSettingsForm(QWidget* owner, Bap::AudioFile& writer)
    : TBaseForm(owner), writer_(writer) {
    setObjectName(QStringLiteral("AudioSettingsForm"));
    setWindowTitle(QStringLiteral("Audio Settings"));
    SetHelpKey(QStringLiteral("FuseToAudioFile.html"));
    auto* grid = new QGridLayout(Body());
    grid->setContentsMargins(10, 8, 10, 4);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);

    Range = new QComboBox(Body());
    Range->setObjectName(QStringLiteral("Range"));
    // FormCloseQuery passes the bare index to CheckFuseRange, so the order of these items carries
    // meaning.
    Range->addItems({QStringLiteral("Entire project"), QStringLiteral("Selected sections"),
                     QStringLiteral("Up to edit marker"), QStringLiteral("From edit marker")});
    AddLabel(grid, 0, QStringLiteral("Project range:"), Range);
    grid->addWidget(Range, 0, 1);

    Preset = new QComboBox(Body());
    Preset->setObjectName(QStringLiteral("Preset"));
    Preset->addItem(QStringLiteral("Custom..."));
    for (const PresetRow& p : Presets)
        Preset->addItem(QString::fromLatin1(p.text));
    Preset->setCurrentIndex(3);
    AddLabel(grid, 1, QStringLiteral("Quick presets:"), Preset);
    grid->addWidget(Preset, 1, 1);

    // The three filters side by side under the row's caption "List audio attributes:", which
    // names the first of them; the other two say what they filter by their items ("Any
    // channels", "Any rate") and to a screen reader by their names.
    auto* filters = new QGridLayout();
    filters->setHorizontalSpacing(grid->horizontalSpacing());
    filters->setVerticalSpacing(2);
    grid->addLayout(filters, 2, 0, 1, 2); // first, so the captions are made in the dialog
    Bitrate = new QComboBox(Body());
    Bitrate->setObjectName(QStringLiteral("Bitrate"));
    Bitrate->addItem(QStringLiteral("Any bitrate"));
    // PresetChange selects by the exact text "%1 kbps", so every kbps value in Presets needs an
    // entry here; the rates below follow the same rule with "%1 Hz".
    for (int k : {64, 96, 128, 160, 192, 224, 256, 384, 512, 768})
        Bitrate->addItem(QStringLiteral("%1 kbps").arg(k));
    Bitrate->setAccessibleName(QStringLiteral("Bitrate filter"));
    Channels = new QComboBox(Body());
    Channels->setObjectName(QStringLiteral("Channels"));
    // The number is the item's data, read by ListAttributes, with 0 for no filter. PresetChange
    // computes positions in this list, so inserting an entry means changing its formula too.
    const std::pair<const char*, int> channels[] = {{"Any channels", 0}, {"Mono", 1}, {"Stereo", 2},
                                                    {"3.1", 4},          {"5.1", 6},  {"7.1", 8}};
    for (const auto& [name, tag] : channels)
        Channels->addItem(QString::fromLatin1(name), tag);
    NameControl(Channels, nullptr, QStringLiteral("Channels filter"));
    Rate = new QComboBox(Body());
    Rate->setObjectName(QStringLiteral("Rate"));
    Rate->addItem(QStringLiteral("Any rate"));
    for (int r : {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88000, 96000})
        Rate->addItem(QStringLiteral("%1 Hz").arg(r));
    NameControl(Rate, nullptr, QStringLiteral("Rate filter"));
    QLabel* caption = MakeLabel(Body(), nullptr, QStringLiteral("List audio attributes:"), Bitrate);
    caption->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    filters->addWidget(caption, 0, 0, 1, 3);
    filters->addWidget(Bitrate, 1, 0);
    filters->addWidget(Channels, 1, 1);
    filters->addWidget(Rate, 1, 2);
    for (int column = 0; column < 3; ++column)
        filters->setColumnStretch(column, 1);

    Attributes = new QListWidget(Body());
    Attributes->setObjectName(QStringLiteral("Attributes"));
    Attributes->setAccessibleName(QStringLiteral("Audio attributes"));
    Attributes->setUniformItemSizes(true);
    grid->addWidget(Attributes, 3, 0, 1, 2);
    // A child of the list, so that it can lie over the empty rows; ListAttributes sizes and shows
    // it.
    Unsupported = new QLabel(QStringLiteral("No matching attributes are supported."), Attributes);
    Unsupported->setObjectName(QStringLiteral("Unsupported"));
    Unsupported->setAlignment(Qt::AlignCenter);
    QFont bold = Unsupported->font();
    bold.setBold(true);
    Unsupported->setFont(bold);
    Unsupported->setStyleSheet(QStringLiteral("color: red;"));
    Unsupported->hide();

    LASR = new QWidget(Body());
    LASR->setObjectName(QStringLiteral("LASR"));
    auto* lasr = new QHBoxLayout(LASR);
    lasr->setContentsMargins(0, 0, 0, 0);
    SamplingRate = new QComboBox(LASR);
    SamplingRate->setObjectName(QStringLiteral("SamplingRate"));
    SamplingRate->addItems({QStringLiteral("22050 Hz"), QStringLiteral("44100 Hz"),
                            QStringLiteral("48000 Hz"), QStringLiteral("96000 Hz")});
    SamplingRate->setCurrentIndex(1);
    auto* srLabel = new QLabel(QStringLiteral("Sampling rate:"), LASR);
    srLabel->setBuddy(SamplingRate);
    SamplingRate->setAccessibleName(QStringLiteral("Sampling rate"));
    SamplingRate->setAccessibleDescription(SamplingRate->accessibleName());
    lasr->addWidget(srLabel);
    lasr->addWidget(SamplingRate);
    lasr->addStretch(1);
    grid->addWidget(LASR, 4, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(3, 1);
    SetClientSize(420, 420);

    // Creation: the list, the stored choices, the list, the stored selection.
    list_ = writer_.NewFormatList();
    if (list_ && list_->count > 0 && list_->Item(0) && list_->Item(0)->Name())
        family_ = list_->Item(0)->Name();
    {
        BXRegistry store(L"Audio Settings", family_);
        SelectByText(SamplingRate, Q(store.ReadString(L"Sampling rate",
                                                      SamplingRate->currentText().toStdWString())));
        // A stored text that matches no preset leaves the box without a selection. PresetChange
        // then touches no filter and only rebuilds the list.
        if (!SelectByText(Preset,
                          Q(store.ReadString(L"Preset", Preset->currentText().toStdWString()))))
            Preset->setCurrentIndex(-1);
        PresetChange();
        ListAttributes();
        const QString stored = Q(store.ReadString(L"Attributes", L""));
        if (!stored.isEmpty()) {
            // The stored format may be missing from the filtered list; the row that ListAttributes
            // preselected then stays current.
            const auto found = Attributes->findItems(stored, Qt::MatchExactly);
            if (!found.isEmpty()) Attributes->setCurrentItem(found.front());
        }
    }
    AttributesChange();
    Timer.setInterval(200);
    Timer.setSingleShot(true);
    connect(&Timer, &QTimer::timeout, this, [this] { TimerTick(); });
    Timer.start();

    // Connected last, so filling and restoring the boxes above runs no handler. That is why the
    // constructor calls PresetChange and AttributesChange itself.
    connect(Preset, &QComboBox::currentIndexChanged, this, [this] { PresetChange(); });
    for (QComboBox* filter : {Bitrate, Channels, Rate})
        connect(filter, &QComboBox::currentIndexChanged, this, [this] { FilterChange(); });
    connect(Attributes, &QListWidget::currentRowChanged, this, [this] { AttributesChange(); });
}

TAudioSettingsForm::~TAudioSettingsForm() {
    if (list_) list_->Release();
}

// Setting the filters emits their change signals, which lead to FilterChange. Without busy_ that
// would switch the preset just chosen back to "Custom...", and the list would be rebuilt for each
// filter instead of once at the end.
void TAudioSettingsForm::PresetChange() {
    if (busy_) return;
    busy_ = true;
    const int i = Preset->currentIndex();
    if (i == 0) {
        Rate->setCurrentIndex(0);
        Channels->setCurrentIndex(0);
        Bitrate->setCurrentIndex(0);
    } else if (i >= 1 && i <= kPresetCount) {
        const PresetRow& p = Presets[i - 1];
        SelectByText(Rate, QStringLiteral("%1 Hz").arg(p.rate));
        // Maps the channel count to its place in the Channels box: 1 gives 1 (integer division), 2
        // gives 2, 4 gives 3, 6 gives 4 and 8 gives 5.
        Channels->setCurrentIndex(p.channels / 2 + 1);
        SelectByText(Bitrate, QStringLiteral("%1 kbps").arg(p.kbps));
        SelectByText(SamplingRate, QStringLiteral("%1 Hz").arg(p.rate));
    }
    busy_ = false;
    ListAttributes();
}

// The guard works in the other direction here: selecting "Custom..." would otherwise run
// PresetChange, which resets all three filters to "Any" and loses the user's change.
void TAudioSettingsForm::FilterChange() {
    if (busy_) return;
    busy_ = true;
    Preset->setCurrentIndex(0);
    busy_ = false;
    ListAttributes();
}

// Rebuilds the rows from list_ with the current filters, where 0 means no restriction. A null
// list_ gives no rows and so shows the "not supported" message.
void TAudioSettingsForm::ListAttributes() {
    Unsupported->hide();
    Attributes->scrollToTop();
    Attributes->clear();
    const int c = Channels->currentData().toInt();
    const int r = LeadingNumber(Rate->currentText());
    const int k = LeadingNumber(Bitrate->currentText());
    const int b = Preset->currentIndex() < 3 ? 16 : 24;
    int preselect = 0;
    for (int i = 0; list_ && i < list_->count; ++i) {
        const Bap::Format* f = list_->Item(i);
        if (!f) continue;
        const int flags = f->Flags();
        // A free-rate format passes any rate filter, because CreateChosenFormat sets its rate
        // afterwards.
        const int rateFilter = (flags & Bap::Format::FlagFreeRate) ? 0 : r;
        const int bps = f->BitsPerSecond();
        if (c != 0 && f->Channels() != c) continue;
        if (rateFilter != 0 && f->Rate() != rateFilter) continue;
        // Two ways to pass the bitrate filter: the value in whole kbps equals k, or the raw value
        // equals channels times b. With the CD preset, 192000 passes as 192, and a reported value
        // of 32 passes as 2 * 16.
        if (k != 0 && bps / 1000 != k && bps != c * b) continue;
        auto* item = new QListWidgetItem(Q(f->Description() ? f->Description() : L""), Attributes);
        // Filtering makes rows and list indexes differ: if formats 0 and 1 are skipped, row 0
        // holds index 2. GetSelectedAttributes reads this number back.
        item->setData(Qt::UserRole, i);
        item->setSizeHint(QSize(0, kItemHeight));
        // The item was just appended, so its row is count - 1. If several multichannel defaults
        // match, the last one wins; if none does, row 0 is selected.
        if ((flags & Bap::Format::FlagDefault) && f->Channels() > 1)
            preselect = Attributes->count() - 1;
    }
    if (Attributes->count() == 0) {
        // Measured again on each showing, since the list can have changed size in the meantime.
        Unsupported->setGeometry(Attributes->viewport()->rect());
        Unsupported->show();
    } else {
        Attributes->setCurrentRow(preselect);
    }
}

// Returns the list's own object, or null without a selection. Callers that want to change it
// should use CreateChosenFormat, which works on a clone.
Bap::Format* TAudioSettingsForm::GetSelectedAttributes() const {
    const QListWidgetItem* item = Attributes->currentItem();
    if (!item || !list_) return nullptr;
    return list_->Item(item->data(Qt::UserRole).toInt());
}

int TAudioSettingsForm::ChosenSamplingRate() const {
    return LeadingNumber(SamplingRate->currentText());
}

Bap::Format* TAudioSettingsForm::CreateChosenFormat() const {
    const Bap::Format* f = GetSelectedAttributes();
    if (!f) return nullptr;
    // Cloned so that setting the rate leaves the entry in list_ as it was. The form keeps no
    // pointer to the copy, and the result can be null if nothing is selected or the clone fails.
    Bap::Format* copy = f->Clone();
    if (copy && (copy->Flags() & Bap::Format::FlagFreeRate) && ChosenSamplingRate() > 0)
        copy->SetRate(ChosenSamplingRate());
    return copy;
}

void TAudioSettingsForm::AttributesChange() {
    const Bap::Format* f = GetSelectedAttributes();
    // The sampling rate box matters only for free-rate formats, the same condition under which
    // CreateChosenFormat applies it.
    LASR->setEnabled(f && (f->Flags() & Bap::Format::FlagFreeRate));
}

// Runs once, 200 ms after construction at the earliest, and brings the restored or preselected row
// to the top of the view.
void TAudioSettingsForm::TimerTick() {
    Timer.stop();
    if (QListWidgetItem* item = Attributes->currentItem())
        Attributes->scrollToItem(item, QAbstractItemView::PositionAtTop);
}

// Checks the project range first, then insists on a selected format; without one it reports why
// and saves nothing. With a selection the choices are saved even if the range check failed, and
// the range result decides whether the dialog may close.
bool TAudioSettingsForm::FormCloseQuery() {
    bool canClose = CheckFuseRange(Range->currentIndex());
    if (!Attributes->currentItem()) {
        ShowError(Attributes->count() > 0
                      ? L"Select an item from the audio attributes list."
                      : L"There are no matching or compatible attributes.  Please select a "
                        L"different preset or rate, channel, and bitrate options so that you can "
                        L"select an item from the audio attributes list.");
        return false;
    }
    BXRegistry store(L"Audio Settings", family_);
    store.WriteString(L"Preset", Preset->currentText().toStdWString());
    store.WriteString(L"Attributes", Attributes->currentItem()->text().toStdWString());
    store.WriteString(L"Sampling rate", SamplingRate->currentText().toStdWString());
    return canClose;
}

void TAudioSettingsForm::done(int result) {
    // Only OK is checked and saved. Returning before the base call keeps the dialog open, while
    // any other result closes it without writing to the registry.
    if (result == kResultOk && !FormCloseQuery()) return;
    TBaseForm::done(result);
}
