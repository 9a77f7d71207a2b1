#include "shell/dialogs/dialogutil.h"

#include "platform/ui/baseform.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

QString AccessibleCaption(const QString& caption) {
    QString text = caption;
    text.remove(QLatin1Char('&'));
    text = text.trimmed();
    if (text.endsWith(QLatin1Char(':'))) text.chop(1);
    return text.trimmed();
}

QLabel* AddLabel(QGridLayout* grid, int row, const QString& caption, QWidget* buddy, int column,
                 Qt::Alignment align) {
    auto* label = new QLabel(caption, grid->parentWidget());
    label->setAlignment(align);
    if (buddy) {
        label->setBuddy(buddy);
        if (buddy->accessibleName().isEmpty()) buddy->setAccessibleName(AccessibleCaption(caption));
    }
    grid->addWidget(label, row, column);
    return label;
}

bool SelectByText(QComboBox* box, const QString& text) {
    const int i = box->findText(text, Qt::MatchExactly);
    if (i < 0) return false;
    box->setCurrentIndex(i);
    return true;
}

bool SelectByTag(QComboBox* box, int tag) {
    const int i = box->findData(tag);
    if (i < 0) return false;
    box->setCurrentIndex(i);
    return true;
}

QWidget* ActiveOwner() {
    if (QWidget* w = QApplication::activeModalWidget()) return w;
    if (QWidget* w = QApplication::activeWindow()) return w;
    return MainWindow();
}

namespace {
struct NamedColour {
    const char* name;
    uint32_t argb;
};
constexpr NamedColour kColours[] = {
    {"Red", 0xFFFF0000},   {"Orange", 0xFFFFA500}, {"Yellow", 0xFFFFFF00},   {"Lime", 0xFF00FF00},
    {"Green", 0xFF008000}, {"Cyan", 0xFF00FFFF},   {"Sky blue", 0xFF87CEEB}, {"Blue", 0xFF0000FF},
    {"Navy", 0xFF000080},  {"Purple", 0xFF800080}, {"Magenta", 0xFFFF00FF},  {"Pink", 0xFFFFC0CB},
    {"Brown", 0xFFA52A2A}, {"White", 0xFFFFFFFF},  {"Silver", 0xFFC0C0C0},   {"Gray", 0xFF808080},
    {"Black", 0xFF000000},
};

QIcon Swatch(uint32_t argb) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(Qt::black);
    p.setBrush(QColor::fromRgba(argb | 0xFF000000u));
    p.drawRect(0, 0, 15, 15);
    return QIcon(pixmap);
}
} // namespace

ColourCombo::ColourCombo(QWidget* parent) : QComboBox(parent) {
    for (const NamedColour& c : kColours)
        addItem(Swatch(c.argb), QString::fromLatin1(c.name), QVariant::fromValue<uint>(c.argb));
}

void ColourCombo::SetColour(uint32_t argb) {
    argb |= 0xFF000000u;
    for (int i = 0; i < count(); ++i)
        if (itemData(i).toUInt() == argb) {
            setCurrentIndex(i);
            return;
        }
    addItem(Swatch(argb),
            QStringLiteral("#%1").arg(argb & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper(),
            QVariant::fromValue<uint>(argb));
    setCurrentIndex(count() - 1);
}

uint32_t ColourCombo::Colour() const {
    return currentIndex() < 0 ? 0xFFFF0000u : currentData().toUInt();
}
