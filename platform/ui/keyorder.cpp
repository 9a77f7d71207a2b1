#include "platform/ui/keyorder.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <deque>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

// A key press still on its way after this long is not coming any more: the bridge delivers a
// key at the latest when it has waited 100 ms for the reader.
constexpr auto kOnItsWay = std::chrono::milliseconds(250);

struct Press {
    int key;
    Clock::time_point arrived;
};

// The delivered copy of a press keeps its key; its modifiers may differ from those its shortcut
// look-up saw (a modifier's own press reads as held there, not in the copy).
bool Same(const Press& p, const QKeyEvent* e) {
    return p.key == e->key();
}

class KeyOrder : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::FocusOut:
            // The display's keyboard moving to our own open pop-up is no news for the window
            // under it: the toolkit still counts that window active, and the state change it
            // would announce reads to a screen reader as that window being activated again.
            if (auto* window = qobject_cast<QWindow*>(watched);
                window && popup_ && QApplication::activePopupWidget() == popup_ &&
                popup_->windowHandle() != window && QGuiApplication::focusWindow() &&
                QGuiApplication::focusWindow() == popup_->windowHandle())
                return true;
            return false;
        case QEvent::ShortcutOverride:
            // A press that arrived before the pop-up opened asks for its shortcuts again when it
            // is delivered (a key the toolkit is given, not one from the display, goes through
            // the shortcuts first), and so does the copy handed on below. It had its turn on
            // arrival: a second one reaches the menu bar as a fresh Alt, whose release then
            // takes the keyboard out of the open menu to the control under it.
            if (const auto* key = static_cast<QKeyEvent*>(event); handingOn_ || Late(key)) {
                event->accept(); // overridden: no shortcut acts on it
                return true;
            }
            // Every press from the display asks the window for its shortcuts the moment it
            // arrives (and only then is it sent to the window as a spontaneous event).
            if (event->spontaneous() && qobject_cast<QWindow*>(watched)) {
                Forget(Clock::now());
                const auto* key = static_cast<QKeyEvent*>(event);
                onItsWay_.push_back({key->key(), Clock::now()});
            }
            return false;
        case QEvent::Shortcut:
            // The press that triggered a shortcut is not delivered as a key.
            if (!onItsWay_.empty()) onItsWay_.pop_back();
            return false;
        case QEvent::Show:
            if (auto* w = qobject_cast<QWidget*>(watched);
                w && w->isWindow() && w->windowType() == Qt::Popup) {
                Forget(Clock::now());
                popup_ = w;
                focusBefore_ = QApplication::focusWidget();
                before_ = onItsWay_;
                onItsWay_.clear();
            }
            return false;
        case QEvent::KeyPress:
            return Delivered(watched, static_cast<QKeyEvent*>(event));
        default:
            return false;
        }
    }

private:
    void Forget(Clock::time_point now) {
        while (!onItsWay_.empty() && now - onItsWay_.front().arrived > kOnItsWay)
            onItsWay_.pop_front();
        while (!before_.empty() && now - before_.front().arrived > kOnItsWay)
            before_.pop_front();
    }

    // Whether `key` is one pressed before the pop-up that has the keyboard opened, on its way.
    bool Late(const QKeyEvent* key) {
        if (!popup_ || QApplication::activePopupWidget() != popup_) return false;
        Forget(Clock::now());
        for (const Press& p : before_)
            if (Same(p, key)) return true;
        return false;
    }

    // A key press reaching a control: true when it was pressed before the pop-up that now has
    // the keyboard opened, and so is dropped.
    bool Delivered(QObject* watched, QKeyEvent* key) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || handingOn_) return false;
        // A key a control leaves unused goes on to its parents: one delivery.
        if (key == lastKey_ && lastReceiver_ && widget->isAncestorOf(lastReceiver_)) return false;
        lastKey_ = key;
        lastReceiver_ = widget;
        const Clock::time_point now = Clock::now();
        Forget(now);
        while (!onItsWay_.empty()) {
            const bool same = Same(onItsWay_.front(), key);
            onItsWay_.pop_front();
            if (same) break;
        }
        // Only a delivered copy (the bridge's) comes late; the display's own keys come at once.
        if (key->spontaneous() || before_.empty() || !popup_ ||
            QApplication::activePopupWidget() != popup_ || !popup_->isAncestorOf(widget)) {
            if (popup_ && !popup_->isVisible()) before_.clear();
            return false;
        }
        while (!before_.empty()) {
            const bool same = Same(before_.front(), key);
            before_.pop_front();
            if (same) {
                HandOn(key);
                return true;
            }
        }
        return false;
    }

    // A key pressed before the pop-up opened goes where it was pressed: to the control that had
    // the focus then (the text field whose completion list opened, the slider whose Alt opened
    // a menu), as it would have without the reader.
    void HandOn(const QKeyEvent* key) {
        if (!focusBefore_ || popup_->isAncestorOf(focusBefore_)) return;
        std::unique_ptr<QEvent> copy(key->clone());
        handingOn_ = true;
        QCoreApplication::sendEvent(focusBefore_, copy.get());
        handingOn_ = false;
    }

    std::deque<Press> onItsWay_;         // arrived, not yet delivered
    std::deque<Press> before_;           // on their way when the pop-up opened
    QPointer<QWidget> popup_;            // the pop-up opened last
    QPointer<QWidget> focusBefore_;      // the control with the focus when it opened
    bool handingOn_ = false;             // a key on its way to that control
    const QKeyEvent* lastKey_ = nullptr; // the last press delivered, and to whom
    QPointer<QWidget> lastReceiver_;
};

} // namespace

void InstallKeyOrder() {
    static KeyOrder* const order = [] {
        auto* o = new KeyOrder;
        o->setParent(qApp);
        qApp->installEventFilter(o);
        return o;
    }();
    (void)order;
}
