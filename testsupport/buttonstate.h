#pragma once
// How a user presses a check box, a radio button or a toggle button (the mouse, the keyboard, a
// screen reader's action), and the rule that every such control's handler follows its state:
// a screen reader's "toggle" (QAccessibleActionInterface::toggleAction, which the AT-SPI bridge
// calls) and code that sets the state change it without a click, so a checkable button, or a
// group of them, that listens to clicks listens to its state's change too. Header-only: the test
// that includes it links Qt Widgets.
#include <QAbstractButton>
#include <QAccessible>
#include <QButtonGroup>
#include <QMetaMethod>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace testsupport {

enum class Press { Mouse, Space, ScreenReader };

inline const char* PressName(Press how) {
    switch (how) {
    case Press::Mouse:
        return "mouse";
    case Press::Space:
        return "Space";
    case Press::ScreenReader:
        return "screen reader's toggle";
    }
    return "";
}

inline const std::vector<Press>& AllPresses() {
    static const std::vector<Press> all{Press::Mouse, Press::Space, Press::ScreenReader};
    return all;
}

// Presses `button` as `how` says; false when a screen reader finds no toggle on it.
inline bool PressButton(QAbstractButton* button, Press how) {
    switch (how) {
    case Press::Mouse:
        // Near the left edge: a check box or radio button wider than its caption takes a click
        // on its mark and caption only.
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier,
                          QPoint(std::min(8, button->width() / 2), button->height() / 2));
        return true;
    case Press::Space:
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Space);
        return true;
    case Press::ScreenReader: {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(button);
        if (!a || !a->actionInterface()) return false;
        const QString toggle = QAccessibleActionInterface::toggleAction();
        if (!a->actionInterface()->actionNames().contains(toggle)) return false;
        a->actionInterface()->doAction(toggle);
        return true;
    }
    }
    return false;
}

namespace detail {
// QObject::isSignalConnected is protected: a member pointer named through a class derived from
// QObject reaches it on any object.
struct SignalPeek : QObject {
    static bool Connected(const QObject* object, const QMetaMethod& signal) {
        return (object->*(&SignalPeek::isSignalConnected))(signal);
    }
};
} // namespace detail

// The checkable buttons and button groups under `root` (and `root` itself) whose clicks are
// listened to while their state's change is not, each as "class name" (the object name, else
// the accessible name or text).
inline QStringList ClickOnlyButtons(QWidget* root) {
    using detail::SignalPeek;
    QStringList found;
    auto name = [](const QObject* o) {
        QString n = o->objectName();
        if (auto* b = qobject_cast<const QAbstractButton*>(o); b && n.isEmpty())
            n = b->accessibleName().isEmpty() ? b->text() : b->accessibleName();
        return QString::fromLatin1(o->metaObject()->className()) + QStringLiteral(" \"") + n +
               QStringLiteral("\"");
    };
    const QMetaMethod clicked = QMetaMethod::fromSignal(&QAbstractButton::clicked);
    const QMetaMethod pressed = QMetaMethod::fromSignal(&QAbstractButton::pressed);
    const QMetaMethod released = QMetaMethod::fromSignal(&QAbstractButton::released);
    const QMetaMethod toggled = QMetaMethod::fromSignal(&QAbstractButton::toggled);
    QList<QAbstractButton*> buttons = root->findChildren<QAbstractButton*>();
    if (auto* self = qobject_cast<QAbstractButton*>(root)) buttons.push_back(self);
    for (QAbstractButton* b : buttons) {
        // Qt's own parts (a tool bar's extension button) are not the program's.
        if (!b->isCheckable() || b->objectName().startsWith(QStringLiteral("qt_"))) continue;
        const bool byClick = SignalPeek::Connected(b, clicked) ||
                             SignalPeek::Connected(b, pressed) ||
                             SignalPeek::Connected(b, released);
        const bool byState =
            SignalPeek::Connected(b, toggled) ||
            (b->group() && (SignalPeek::Connected(b->group(), QMetaMethod::fromSignal(
                                                                  &QButtonGroup::buttonToggled)) ||
                            SignalPeek::Connected(
                                b->group(), QMetaMethod::fromSignal(&QButtonGroup::idToggled))));
        if (byClick && !byState) found << name(b);
    }
    for (QButtonGroup* g : root->findChildren<QButtonGroup*>()) {
        const bool byClick =
            SignalPeek::Connected(g, QMetaMethod::fromSignal(&QButtonGroup::buttonClicked)) ||
            SignalPeek::Connected(g, QMetaMethod::fromSignal(&QButtonGroup::idClicked)) ||
            SignalPeek::Connected(g, QMetaMethod::fromSignal(&QButtonGroup::buttonPressed)) ||
            SignalPeek::Connected(g, QMetaMethod::fromSignal(&QButtonGroup::idPressed)) ||
            SignalPeek::Connected(g, QMetaMethod::fromSignal(&QButtonGroup::buttonReleased)) ||
            SignalPeek::Connected(g, QMetaMethod::fromSignal(&QButtonGroup::idReleased));
        const bool byState =
            SignalPeek::Connected(g, QMetaMethod::fromSignal(&QButtonGroup::buttonToggled)) ||
            SignalPeek::Connected(g, QMetaMethod::fromSignal(&QButtonGroup::idToggled));
        if (byClick && !byState) found << name(g);
    }
    return found;
}

} // namespace testsupport
