// The main window's own keys, beside the action shortcuts: space stops while playing, the
// arrow and page keys move the edit marker by hundredths or pages of the view (the view
// follows), Up and Down scroll the track rows, Ctrl+Home goes to the start, and M and P
// remember the pointer for the "here" commands. The video screen window hands its keys here,
// so every command works from it too. A text field with the focus keeps its plain keys, and
// so do the track headers' buttons, names and volume sliders the keys they use.
#include "platform/ui/keyorder.h"
#include "platform/ui/widgetkit.h"
#include "playback/render.h"
#include "project/section.h"
#include "project/selection.h"
#include "project/timeline.h"
#include "shell/maincommands.h"
#include "shell/mainform.h"
#include "shell/timeline/sectionframe.h"
#include "shell/timeline/trackframe.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>

#include <algorithm>
#include <vector>

namespace {

std::vector<QPointer<QWidget>>& ForwardingWindows() {
    static std::vector<QPointer<QWidget>> windows;
    return windows;
}

bool TakesText(const QWidget* w) {
    if (!w) return false;
    if (auto* line = qobject_cast<const QLineEdit*>(w)) return !line->isReadOnly();
    if (auto* combo = qobject_cast<const QComboBox*>(w)) return combo->isEditable();
    return qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
           qobject_cast<const QAbstractSpinBox*>(w);
}

Qt::KeyboardModifiers Mods(const QKeyEvent* e) {
    // The keypad flag says where the key is, not which modifier is held.
    return e->modifiers() & ~Qt::KeypadModifier;
}

// A focused control keeps the keys it uses from the main window's keys and shortcuts: a track
// header's buttons their Space, Return and F2, every slider (a track's volume, the master
// volume) its arrows and pages, and Return, which a slider leaves unused rather than opening
// the track's settings, and a control marked so (the effect bar's group tabs, tiles and mode
// buttons) its arrows. Space, which no slider uses, plays and stops from a slider too.
bool OwnsKey(const QWidget* w, const QKeyEvent* e) {
    if (!w || Mods(e) != Qt::NoModifier) return false;
    const bool arrow = e->key() == Qt::Key_Left || e->key() == Qt::Key_Right ||
                       e->key() == Qt::Key_Up || e->key() == Qt::Key_Down;
    if (arrow && w->property(kKeepsArrows).toBool()) return true;
    const bool slider = qobject_cast<const QAbstractSlider*>(w) != nullptr;
    if (!slider && !w->property(kOwnsItsKeys).toBool()) return false;
    switch (e->key()) {
    case Qt::Key_Space:
        return !slider;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return true;
    case Qt::Key_F2:
        return w->property(kOwnsItsKeys).toBool();
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        return slider;
    default:
        return false;
    }
}

// A focused button takes the keys that press it (Space, Return and Enter) from the window's
// shortcuts and keys; null when the key is no such key or no button has the focus.
QAbstractButton* PressedButton(const QKeyEvent* e) {
    if (Mods(e) != Qt::NoModifier) return nullptr;
    if (e->key() != Qt::Key_Space && e->key() != Qt::Key_Return && e->key() != Qt::Key_Enter)
        return nullptr;
    auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    return button && button->isEnabled() && button->isVisible() ? button : nullptr;
}

// Whether Return or Enter presses `button` by the toolkit's own handling (a push button that
// is a dialog's default); elsewhere the window presses it.
bool PressesOnReturn(const QAbstractButton* button) {
    const auto* push = qobject_cast<const QPushButton*>(button);
    return push && (push->autoDefault() || push->isDefault());
}

bool IsMenuKey(const QKeyEvent* e) {
    return (e->key() == Qt::Key_Menu && Mods(e) == Qt::NoModifier) ||
           (e->key() == Qt::Key_F10 && Mods(e) == Qt::ShiftModifier);
}

// The right-click menu of where the keyboard focus is, opened from the keyboard: a control's
// own menu, the track menu on a track header, else the menu of the selected section that
// shows. A text field keeps its own. With `open` false, only whether there is one.
bool KeyboardMenu(QWidget* focus, bool open) {
    if (!focus || TakesText(focus)) return false;
    if (focus->contextMenuPolicy() == Qt::CustomContextMenu) {
        if (open) emit focus->customContextMenuRequested(focus->rect().center());
        return true;
    }
    for (QWidget* w = focus; w; w = w->parentWidget())
        if (auto* frame = dynamic_cast<TTrackFrame*>(w))
            return frame->Header()->isAncestorOf(focus) &&
                   (!open || OpenTrackMenuFromKeyboard(focus));
    if (!open) {
        for (const Section* section : SelectionList())
            if (auto* frame = dynamic_cast<const QWidget*>(section->Frame()))
                if (frame->isVisible()) return true;
        return false;
    }
    return OpenSectionMenuFromKeyboard();
}

// Without a window manager nothing gives a window the keyboard: until a program sets the
// input focus the X server hands each key to the window under the pointer, while the toolkit
// counts none of ours active. The window's shortcuts (the menus' access keys among them) would
// then not fire and the keys would go to the control that last had the focus, a track's volume
// slider taking the arrows meant for a menu. A key that reaches one of our windows makes that
// window the active one first, so the key itself already finds its shortcut.
void TakeKeyboard(QWidget* target) {
    if (!target || QApplication::activePopupWidget()) return;
    QWidget* window = target->window();
    if (!window->isVisible() || window->isActiveWindow()) return;
    const Qt::WindowType type = window->windowType();
    if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen) return;
    window->activateWindow();
    QApplication::setActiveWindow(window);
}

// The window's own plain keys, Shift+Space, Shift+A and Ctrl+Home: none of them acts while a
// mouse button is held (a key pressed during a drag or a press on the timeline would move the
// marker or the view under the pointer's work).
bool IsWindowKey(const QKeyEvent* e) {
    const auto mods = Mods(e);
    const int k = e->key();
    if (mods == Qt::ShiftModifier) return k == Qt::Key_Space || k == Qt::Key_A;
    if (mods == Qt::ControlModifier) return k == Qt::Key_Home;
    if (mods != Qt::NoModifier) return false;
    switch (k) {
    case Qt::Key_Space:
    case Qt::Key_1:
    case Qt::Key_2:
    case Qt::Key_4:
    case Qt::Key_5:
    case Qt::Key_9:
    case Qt::Key_A:
    case Qt::Key_M:
    case Qt::Key_P:
    case Qt::Key_QuoteLeft:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Delete:
        return true;
    default:
        return false;
    }
}

bool MouseButtonHeld() {
    return QGuiApplication::mouseButtons() != Qt::NoButton;
}

bool IsSpaceWhilePlaying(TCMMainForm& form, const QKeyEvent* e) {
    const auto mods = Mods(e);
    return (form.PlayRender || form.PendingPlay) && e->key() == Qt::Key_Space &&
           (mods == Qt::NoModifier || mods == Qt::ShiftModifier);
}

// Routes the main window's keys; installed on the application, so it sees keys before the
// shortcut map and before the focused control.
class KeyRouter : public QObject {
public:
    explicit KeyRouter(TCMMainForm& form) : QObject(&form), form_(form) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyRelease) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Space) spaceReleased_ = key->timestamp();
            return false;
        }
        if (event->type() == QEvent::MouseButtonPress) {
            TakeFocusBack(qobject_cast<QWidget*>(watched));
            return false;
        }
        if (event->type() == QEvent::ContextMenu) {
            // The Menu key's own context menu event: the key press opens the menu (see
            // KeyboardMenu), which also serves Shift+F10 and works without it.
            auto* menu = static_cast<QContextMenuEvent*>(event);
            auto* widget = qobject_cast<QWidget*>(watched);
            if (menu->reason() != QContextMenuEvent::Keyboard || !widget ||
                widget->window() != &form_ || QApplication::activePopupWidget())
                return false;
            if (!KeyboardMenu(QApplication::focusWidget(), false)) return false;
            event->accept();
            return true;
        }
        if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget) return false;
        if (event->spontaneous() || event->type() == QEvent::ShortcutOverride) TakeKeyboard(widget);
        // M and P act at the pointer wherever the keyboard focus is: the menu bar keeps it
        // after a menu closed with Escape, and the key's shortcut still fires from there.
        if (event->type() == QEvent::ShortcutOverride && !QApplication::activePopupWidget() &&
            (widget->window() == &form_ || IsKeyForwardingWindow(widget->window()))) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (Mods(key) == Qt::NoModifier && (key->key() == Qt::Key_M || key->key() == Qt::Key_P))
                SetHerePoint(QCursor::pos());
        }
        // The menus keep every key: an open menu hands the arrows it has no use for to the
        // menu bar (to move to the next menu), and the menu bar walked from the keyboard holds
        // the focus.
        if (QApplication::activePopupWidget() || qobject_cast<QMenuBar*>(widget) ||
            qobject_cast<QMenu*>(widget) || qobject_cast<QMenuBar*>(QApplication::focusWidget()))
            return false;
        QWidget* window = widget->window();
        const bool mainWindow = window == &form_;
        const bool forwarded = IsKeyForwardingWindow(window);
        if (!mainWindow && !forwarded) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (TakesText(QApplication::focusWidget())) return false;
        // A focused button is pressed by its keys, before the window's shortcuts and keys.
        if (QAbstractButton* button = PressedButton(key)) {
            if (event->type() == QEvent::ShortcutOverride) {
                event->accept();
                return true;
            }
            if (key->key() == Qt::Key_Space || PressesOnReturn(button)) return false;
            if (!key->isAutoRepeat()) button->click();
            return true;
        }
        if (IsMenuKey(key)) {
            if (event->type() == QEvent::ShortcutOverride) return false;
            if (!mainWindow || !KeyboardMenu(QApplication::focusWidget(), true)) return false;
            return true;
        }
        // A held Space repeats: only its first press plays or stops (a repeat after a stop
        // would resume at once). The X server sends each repeat as a release and a press of
        // one time; the toolkit marks it only when both have arrived together.
        if (key->key() == Qt::Key_Space &&
            (key->isAutoRepeat() || (spaceReleased_ && key->timestamp() == spaceReleased_))) {
            event->accept();
            return true;
        }

        // While a mouse button is held the window's keys do nothing (a control that owns the
        // key keeps it).
        if (MouseButtonHeld() && IsWindowKey(key) && !OwnsKey(QApplication::focusWidget(), key)) {
            event->accept();
            return true;
        }
        if (event->type() == QEvent::ShortcutOverride) {
            // The commands follow the selection when the event loop goes idle; a key that
            // comes in one batch with the click that changed it must find them up to date.
            form_.UpdateCommandStates();
            // Space stops playback whatever its shortcut would do.
            if (IsSpaceWhilePlaying(form_, key)) {
                event->accept();
                return true;
            }
            if (OwnsKey(QApplication::focusWidget(), key)) {
                event->accept();
                return true;
            }
            return false;
        }
        // A key press: in the video window the main window's shortcuts come first.
        if (forwarded && !mainWindow) {
            const QKeySequence pressed(key->keyCombination());
            for (QAction* a : form_.AllActions())
                if (a->isEnabled() && !a->shortcut().isEmpty() && a->shortcut() == pressed) {
                    if (Mods(key) == Qt::NoModifier &&
                        (key->key() == Qt::Key_M || key->key() == Qt::Key_P))
                        SetHerePoint(QCursor::pos());
                    a->trigger();
                    return true;
                }
        }
        if (!IsSpaceWhilePlaying(form_, key) && OwnsKey(QApplication::focusWidget(), key))
            return false;
        return FormKeyDown(form_, key);
    }

private:
    // A press in the track area (the tracks, their sections, the ruler, the time bar) gives the
    // keyboard back to the window, where Space plays and the arrows move the marker, from the
    // master volume or the find box that had it. A control that a click focuses takes it itself.
    void TakeFocusBack(QWidget* pressed) {
        if (!pressed || !form_.TrackView || pressed->window() != &form_) return;
        if (pressed != form_.TrackView && !form_.TrackView->isAncestorOf(pressed)) return;
        if (pressed->focusPolicy() & Qt::ClickFocus) return;
        QWidget* focus = QApplication::focusWidget();
        if (focus && focus != &form_ && focus->window() == &form_)
            form_.setFocus(Qt::MouseFocusReason);
    }

    TCMMainForm& form_;
    quint64 spaceReleased_ = 0; // the time of the last release of Space
};

void MoveCursorBy(Ticks step) {
    const ViewRange& v = GetViewRange();
    const Ticks length = v.end - v.start;
    const Ticks t = std::clamp<Ticks>(GetCursorRange().start + step, 0, TimelineEnd);
    SetCursorRange(t, t);
    if (t < v.start)
        SetViewRange(t, t + length);
    else if (t > v.end)
        SetViewRange(t - length, t);
}

} // namespace

void SetKeyForwardingWindow(QWidget* window, bool on) {
    auto& list = ForwardingWindows();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [window](const QPointer<QWidget>& w) { return !w || w == window; }),
               list.end());
    if (on && window) list.emplace_back(window);
}

bool IsKeyForwardingWindow(const QWidget* window) {
    for (const auto& w : ForwardingWindows())
        if (w && w == window) return true;
    return false;
}

bool FormKeyDown(TCMMainForm& form, QKeyEvent* event) {
    QWidget* active = QApplication::activeWindow();
    if (active != &form && !IsKeyForwardingWindow(active)) return false;
    if (event->isAutoRepeat() && event->key() == Qt::Key_Space) return true;
    if (MouseButtonHeld() && IsWindowKey(event)) return true;
    const auto mods = Mods(event);
    if (IsSpaceWhilePlaying(form, event)) {
        PlayStop(form);
        form.UpdateCommandStates();
        return true;
    }
    if (mods == Qt::ControlModifier && event->key() == Qt::Key_Home) {
        const ViewRange& v = GetViewRange();
        SetViewRange(0, v.end - v.start);
        form.UpdateStatus();
        return true;
    }
    if (mods != Qt::NoModifier) return false;
    const ViewRange& v = GetViewRange();
    const Ticks length = v.end - v.start;
    Ticks step = 0;
    QScrollBar* rows = form.TrackBox->verticalScrollBar();
    switch (event->key()) {
    case Qt::Key_PageUp:
        step = -length;
        break;
    case Qt::Key_PageDown:
        step = length;
        break;
    case Qt::Key_Left:
        step = -(length / 100);
        break;
    case Qt::Key_Right:
        step = length / 100;
        break;
    case Qt::Key_Up:
        if (rows->value() > 0) rows->setValue(rows->value() - 100);
        return true;
    case Qt::Key_Down:
        if (rows->value() < rows->maximum()) rows->setValue(rows->value() + 100);
        return true;
    default:
        return false;
    }
    if (step != 0) {
        MoveCursorBy(step);
        form.UpdateStatus();
        form.UpdateCommandStates();
    }
    return true;
}

void InstallKeyboard(TCMMainForm& form) {
    qApp->installEventFilter(new KeyRouter(form));
    // Installed after the router, so it sees every key first.
    InstallKeyOrder();
    form.SetHandler(QStringLiteral("ActionMoveMarkerHere"), [&form] {
        const Ticks t = HereTime(form);
        SetCursorRange(t, t);
        form.UpdateStatus();
        form.UpdateCommandStates();
    });
}
