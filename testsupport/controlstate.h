#pragma once
// How a screen reader changes a text box, a spin box or a slider (through Qt's accessibility
// interfaces, which the AT-SPI bridge calls: a text put in whole, a value set), and the rule
// that every drop-down, text box and slider's handler follows its state: a screen reader and
// code change them without the signals that only the user's own keys and mouse give
// (QComboBox::activated, QLineEdit::textEdited, QAbstractSlider::sliderMoved ...), so a control
// listened to by those is listened to by its state's change too. Header-only: the test that
// includes it links Qt Widgets.
#include "testsupport/buttonstate.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QSpinBox>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace testsupport {

// Puts `text` in place of a text box's whole text as a screen reader does (the editable text
// interface's replace, which the bridge's SetTextContents calls); false when the control offers
// no editable text.
inline bool ReaderSetText(QWidget* control, const QString& text) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(control);
    if (!a || !a->editableTextInterface() || !a->textInterface()) return false;
    a->editableTextInterface()->replaceText(0, a->textInterface()->characterCount(), text);
    return true;
}

// Sets a spin box's or slider's value as a screen reader does (the value interface); false when
// the control offers none.
inline bool ReaderSetValue(QWidget* control, double value) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(control);
    if (!a || !a->valueInterface()) return false;
    a->valueInterface()->setCurrentValue(value);
    return true;
}

// The drop-downs, text boxes (a spin box's own among them) and sliders under `root` (and `root`
// itself) whose user-only signals are listened to while their state's change is not, each as
// "class name" (the object name, else the accessible name).
inline QStringList UserOnlyControls(QWidget* root) {
    using detail::SignalPeek;
    QStringList found;
    auto name = [](const QWidget* w) {
        QString n = w->objectName();
        if (n.isEmpty()) n = w->accessibleName();
        return QString::fromLatin1(w->metaObject()->className()) + QStringLiteral(" \"") + n +
               QStringLiteral("\"");
    };
    auto connected = [](const QObject* o, auto signal) {
        return SignalPeek::Connected(o, QMetaMethod::fromSignal(signal));
    };
    QList<QWidget*> all = root->findChildren<QWidget*>();
    all.push_back(root);
    for (QWidget* w : all) {
        if (w->objectName().startsWith(QStringLiteral("qt_"))) continue;
        if (auto* c = qobject_cast<QComboBox*>(w)) {
            const bool byUser =
                connected(c, &QComboBox::activated) || connected(c, &QComboBox::textActivated) ||
                connected(c, &QComboBox::highlighted) || connected(c, &QComboBox::textHighlighted);
            const bool byState = connected(c, &QComboBox::currentIndexChanged) ||
                                 connected(c, &QComboBox::currentTextChanged) ||
                                 connected(c, &QComboBox::editTextChanged);
            if (byUser && !byState) found << name(c);
        } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            if (connected(e, &QLineEdit::textEdited) && !connected(e, &QLineEdit::textChanged))
                found << name(e->parentWidget() &&
                                      qobject_cast<QAbstractSpinBox*>(e->parentWidget())
                                  ? e->parentWidget()
                                  : e);
        } else if (auto* s = qobject_cast<QAbstractSlider*>(w)) {
            const bool byUser = connected(s, &QAbstractSlider::sliderMoved) ||
                                connected(s, &QAbstractSlider::sliderReleased) ||
                                connected(s, &QAbstractSlider::actionTriggered);
            if (byUser && !connected(s, &QAbstractSlider::valueChanged)) found << name(s);
        } else if (auto* b = qobject_cast<QAbstractSpinBox*>(w)) {
            // A value set by a screen reader finishes no edit.
            const auto* i = qobject_cast<QSpinBox*>(b);
            const auto* d = qobject_cast<QDoubleSpinBox*>(b);
            const bool byState = (i && (connected(i, &QSpinBox::valueChanged) ||
                                        connected(i, &QSpinBox::textChanged))) ||
                                 (d && (connected(d, &QDoubleSpinBox::valueChanged) ||
                                        connected(d, &QDoubleSpinBox::textChanged)));
            if (connected(b, &QAbstractSpinBox::editingFinished) && !byState) found << name(b);
        }
    }
    return found;
}

// The hints the effect editors' command buttons show as tips (their pictures name nothing).
inline QStringList EffectEditorHints() {
    return {"Adds an effect",
            "Removes the selected effect",
            "Moves the selected effect up in the list",
            "Moves the selected effect down in the list",
            "Generates a shape for the setting",
            "Adds a new preset",
            "Removes the selected preset"};
}

// The controls of `root` that show a tip breaking the rule for tips: a control that shows its own
// text shows no tip (unless the tip is one of `given`, the window's own hints), and a control
// showing no text, or a single sign standing for its picture, may show a tip only when it is the
// name a screen reader reads for it. Each is "ObjectName: tip".
inline QStringList TipsOutsideTheRule(QWidget* root, const QStringList& given = {}) {
    QStringList found;
    QList<QWidget*> all = root->findChildren<QWidget*>();
    all.push_back(root);
    for (QWidget* w : all) {
        const QString tip = w->toolTip();
        if (tip.isEmpty() || given.contains(tip)) continue;
        QString shown;
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            shown = b->text();
        else if (auto* l = qobject_cast<QLabel*>(w))
            shown = l->text();
        else if (auto* e = qobject_cast<QLineEdit*>(w))
            shown = e->text() + e->placeholderText();
        else if (auto* c = qobject_cast<QComboBox*>(w))
            shown = c->currentText();
        else if (qobject_cast<QAbstractSpinBox*>(w))
            shown = QStringLiteral("value");
        shown.remove(QLatin1Char('&'));
        if (shown.trimmed().size() <= 1 && tip == w->accessibleName()) continue;
        QString n = w->objectName();
        if (n.isEmpty()) n = w->accessibleName();
        found << n + QStringLiteral(": ") + tip;
    }
    return found;
}

} // namespace testsupport
