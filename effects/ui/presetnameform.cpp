/*
 * Asks for a name in an editable drop-down and refuses to close with OK while it is empty. The
 * event filter turns Enter into a call of done, which consults FormCloseQuery before passing the
 * result to the base class.
 */
#include "effects/ui/presetnameform.h"

#include "platform/ui/widgetkit.h"

#include "project/host.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TPresetNameForm::TPresetNameForm(QWidget* owner) : TBaseForm(owner) {
    setObjectName(QStringLiteral("PresetNameForm"));
    setWindowTitle(QStringLiteral("Preset Name"));
    resize(333, 66);
    HelpButton()->setVisible(false);

    auto* layout = new QVBoxLayout(Body());
    layout->setContentsMargins(0, 0, 0, 0);
    LName = new QWidget(Body());
    LName->setObjectName(QStringLiteral("LName"));
    auto* row = new QHBoxLayout(LName);
    row->setContentsMargins(0, 0, 0, 0);
    Name = Named(new QComboBox(LName), "Name");
    LabelName = MakeLabel(LName, "LabelName", QStringLiteral("Save As:"), Name);
    Name->setEditable(true);
    // Otherwise Enter in the editable box would add the typed text to the list.
    Name->setInsertPolicy(QComboBox::NoInsert);
    Name->setMaxVisibleItems(15);
    row->addWidget(LabelName);
    row->addWidget(Name, 1);
    layout->addWidget(LName);
    Name->installEventFilter(this);
    // In an editable drop-down the line edit receives the typing, so it needs the filter as well.
    if (Name->lineEdit()) Name->lineEdit()->installEventFilter(this);
    Name->setFocus();
    setFocusProxy(Name);
}

// Only OK is checked, so cancelling works with an empty box. A name of spaces alone passes.
bool TPresetNameForm::FormCloseQuery(int result) {
    if (result == kResultOk && Name->currentText().isEmpty()) {
        UserInterface().ShowError(L"Please enter a name.");
        return false;
    }
    return true;
}

void TPresetNameForm::done(int result) {
    if (!FormCloseQuery(result)) return;
    TBaseForm::done(result);
}

bool TPresetNameForm::eventFilter(QObject* watched, QEvent* event) {
    // NameKeyDown: Enter belongs to the drop-down while it is open, else it means OK.
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !Name->view()->isVisible()) {
            done(kResultOk);
            // The key is consumed even when the close was refused, so nothing else acts on the
            // same Enter.
            return true;
        }
    }
    return TBaseForm::eventFilter(watched, event);
}
