/*
 * Small helpers the dialogs share for labelling controls, selecting combo box entries and finding
 * a parent window.
 */
#include "shell/dialogs/dialogutil.h"

#include "platform/ui/baseform.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>

// Turns a visible caption into a name for screen readers: "&Rate: " becomes "Rate". Trimming first
// lets the colon be found behind trailing blanks.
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
        // A name the control already has is kept.
        if (buddy->accessibleName().isEmpty()) buddy->setAccessibleName(AccessibleCaption(caption));
    }
    grid->addWidget(label, row, column);
    return label;
}

// Without a match the current choice stays and false is returned.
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

// An open modal dialog comes first, so a new box is not placed behind it.
QWidget* ActiveOwner() {
    if (QWidget* w = QApplication::activeModalWidget()) return w;
    if (QWidget* w = QApplication::activeWindow()) return w;
    return MainWindow();
}
