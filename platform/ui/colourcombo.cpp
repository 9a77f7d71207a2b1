#include "platform/ui/colourcombo.h"

#include <QColorDialog>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QSignalBlocker>
#include <QTimer>

#include <utility>

namespace {

// The names offered first; the rest of the named colours follow alphabetically.
struct NamedColour {
    const char* name;
    uint32_t argb;
};
constexpr NamedColour kCommon[] = {
    {"Black", 0xFF000000}, {"White", 0xFFFFFFFF},   {"Red", 0xFFFF0000},
    {"Lime", 0xFF00FF00},  {"Blue", 0xFF0000FF},    {"Yellow", 0xFFFFFF00},
    {"Cyan", 0xFF00FFFF},  {"Magenta", 0xFFFF00FF}, {"Orange", 0xFFFFA500},
    {"Gray", 0xFF808080},  {"Silver", 0xFFC0C0C0},  {"Maroon", 0xFF800000},
    {"Green", 0xFF008000}, {"Navy", 0xFF000080},    {"Purple", 0xFF800080},
    {"Teal", 0xFF008080},  {"Olive", 0xFF808000},   {"Brown", 0xFFA52A2A},
    {"Pink", 0xFFFFC0CB},  {"Gold", 0xFFFFD700},    {"Transparent", 0x00000000},
};

QIcon Swatch(uint32_t argb) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::white);
    QPainter p(&pixmap);
    // A checker shows through translucent colours.
    p.fillRect(0, 0, 8, 8, Qt::lightGray);
    p.fillRect(8, 8, 8, 8, Qt::lightGray);
    p.fillRect(0, 0, 16, 16, QColor::fromRgba(argb));
    p.setPen(Qt::black);
    p.drawRect(0, 0, 15, 15);
    return QIcon(pixmap);
}

QString HexName(uint32_t argb) {
    return QStringLiteral("#%1").arg(argb, 8, 16, QLatin1Char('0')).toUpper();
}

} // namespace

ColourCombo::ColourCombo(QWidget* parent, bool alpha) : QComboBox(parent), alpha_(alpha) {
    for (const auto& c : kCommon) {
        if (!alpha_ && (c.argb >> 24) != 0xFF) continue;
        addItem(Swatch(c.argb), QString::fromLatin1(c.name), QVariant::fromValue<uint>(c.argb));
    }
    addItem(QStringLiteral("Other..."));
    setMaxVisibleItems(16);
    // The choice follows the selected item however it changed (the list, the keys, a screen
    // reader, code); an item chosen again from the list, which changes nothing, counts too. Qt
    // tells a change and then the choice that made it, one after the other: that choice was
    // taken with the change.
    connect(this, &QComboBox::currentIndexChanged, this, [this](int index) {
        const QPointer<ColourCombo> alive(this);
        changeTold_ = true;
        OnChosenItem(index);
        // Set after the choice: the colour chooser runs its own loop.
        if (alive) QTimer::singleShot(0, this, [this] { changeTold_ = false; });
    });
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (std::exchange(changeTold_, false) && index == currentIndex()) return;
        OnChosenItem(index);
    });
    SetColour(colour_);
}

int ColourCombo::FindOrAdd(uint32_t argb) {
    const int other = count() - 1;
    for (int i = 0; i < other; ++i)
        if (itemData(i).toUInt() == argb) return i;
    insertItem(other, Swatch(argb), HexName(argb), QVariant::fromValue<uint>(argb));
    return other;
}

void ColourCombo::SetColour(uint32_t argb) {
    if (!alpha_) argb |= 0xFF000000u;
    const QSignalBlocker block(this);
    colour_ = argb;
    lastIndex_ = FindOrAdd(argb);
    setCurrentIndex(lastIndex_);
}

void ColourCombo::OnChosenItem(int index) {
    if (index < 0) return;
    if (index == count() - 1) {
        QColorDialog::ColorDialogOptions options;
        if (alpha_) options |= QColorDialog::ShowAlphaChannel;
        const QColor chosen = QColorDialog::getColor(QColor::fromRgba(colour_), this,
                                                     QStringLiteral("Colour"), options);
        if (!chosen.isValid()) {
            const QSignalBlocker block(this);
            setCurrentIndex(lastIndex_);
            return;
        }
        SetColour(chosen.rgba());
    } else {
        colour_ = itemData(index).toUInt();
        lastIndex_ = index;
    }
    if (chosen_) chosen_(colour_);
}
