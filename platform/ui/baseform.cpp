#include "platform/ui/baseform.h"

#include "platform/ui/desktop.h"
#include "platform/ui/placement.h"
#include "platform/ui/widgetkit.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace {
QPointer<QWidget> mainWindow;
// How long a window manager takes to answer an activation request (milliseconds).
constexpr int kActivationSettles = 150;
bool defaultStyle = true;

// The name a screen reader gives a drop-down, which on Linux reads its current item as its name:
// its description says what it is (its accessible name, else its label's caption).
void DescribeDropDown(QComboBox* box) {
    if (!box->accessibleDescription().isEmpty()) return;
    QString what = box->accessibleName();
    if (what.isEmpty() && box->parentWidget())
        for (const QLabel* label : box->parentWidget()->findChildren<QLabel*>())
            if (label->buddy() == box) {
                what = AccessibleCaption(label->text());
                break;
            }
    if (!what.isEmpty()) box->setAccessibleDescription(what);
}

// A group box's title or a label's text keeps the blanks that space it on the screen (" Caption
// settings "), but a screen reader reads them: such a control (and a plain container in such a
// group, which reads the group's title) gets the text without them as its name, kept up to date
// while the text changes (a label's new text repaints it). A name given in code stays.
const char* const kTrimmedName = "trimmedAccessibleName";
void NameWithoutPadding(QWidget* w) {
    QString text;
    if (auto* box = qobject_cast<QGroupBox*>(w))
        text = box->title();
    else if (auto* label = qobject_cast<QLabel*>(w))
        text = label->textFormat() == Qt::PlainText || !Qt::mightBeRichText(label->text())
                   ? label->text()
                   : QString();
    else if (auto* group = qobject_cast<QGroupBox*>(w->parentWidget());
             group && (w->metaObject() == &QWidget::staticMetaObject ||
                       w->metaObject() == &QFrame::staticMetaObject))
        text = group->title(); // a plain container in a group reads the group's title
    else
        return;
    const QVariant given = w->property(kTrimmedName);
    // A name set in code (not by this function) is left alone.
    if (!w->accessibleName().isEmpty() && w->accessibleName() != given.toString()) return;
    QString name;
    if (text != text.trimmed()) {
        name = text;
        name.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
        name.remove(QLatin1Char('&'));
        name.replace(QLatin1Char('\x01'), QLatin1Char('&'));
        name = name.trimmed();
    }
    if (name == w->accessibleName()) return;
    w->setAccessibleName(name);
    w->setProperty(kTrimmedName, name.isEmpty() ? QVariant() : QVariant(name));
}

// Whether a top-level window takes the activation when it shows: dialogs and windows do, unless
// they are shown without it (callouts, tips, the video window); pop-ups and tool tips never do.
bool TakesActivationOnShow(const QWidget* window) {
    const Qt::WindowType type = window->windowType();
    if (type != Qt::Window && type != Qt::Dialog) return false;
    return !window->testAttribute(Qt::WA_ShowWithoutActivating) &&
           !(window->windowFlags() & Qt::WindowDoesNotAcceptFocus);
}

// What every window of the program shares, watched application-wide: every drop-down is
// described (above) before it first shows, and padded captions are named without their blanks;
// a menu opened from the keyboard starts on its first item; every top-level window comes on top
// when it shows,
// and takes the activation unless it never takes the focus; and a closed dialog's owner gets the
// activation back when nothing else took it: the toolkit's own dialogs (file, folder and colour
// choosers) and message boxes, as desktops do without a window manager and not always with one
// (the owner stayed inactive, its keys ignored).
// Without a window manager the X server keeps top-level windows in the order they were made, so
// a window made at start-up and shown later (the "Add Effect" lists, editors, the progress
// window) would open underneath the window that showed it.
class DialogOwnerFocus : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Polish || event->type() == QEvent::Paint) {
            if (auto* box = qobject_cast<QComboBox*>(watched)) {
                if (event->type() == QEvent::Polish) DescribeDropDown(box);
            } else if (auto* w = qobject_cast<QWidget*>(watched)) {
                NameWithoutPadding(w);
            }
            return false;
        }
        switch (event->type()) {
        case QEvent::ShortcutOverride: // a key's first word, before any filter may take it
        case QEvent::KeyPress:         // also a key a screen reader's bridge delivers late
            byKeyboard_ = true;
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
            if (event->spontaneous()) byKeyboard_ = false;
            break;
        default:
            break;
        }
        if (event->type() == QEvent::Show) {
            // A menu opened from the keyboard (a control's menu key, a typed shortcut) starts
            // on its first item, so a screen reader says where the user is at once, not only
            // after the first arrow key.
            if (auto* menu = qobject_cast<QMenu*>(watched); menu && byKeyboard_)
                QTimer::singleShot(0, menu, [menu] {
                    if (!menu->isVisible() || menu->activeAction()) return;
                    for (QAction* a : menu->actions())
                        if (a->isEnabled() && a->isVisible() && !a->isSeparator()) {
                            menu->setActiveAction(a);
                            break;
                        }
                });
            auto* window = qobject_cast<QWidget*>(watched);
            if (window && window->isWindow() && !event->spontaneous()) {
                window->raise();
                if (TakesActivationOnShow(window)) window->activateWindow();
            }
            return false;
        }
        if (event->type() != QEvent::Hide) return false;
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (!dialog || !dialog->isWindow() || !dialog->parentWidget()) return false;
        QPointer<QWidget> owner = dialog->parentWidget()->window();
        QPointer<QDialog> closed = dialog;
        QTimer::singleShot(0, this, [owner, closed] {
            if (!owner || !owner->isVisible() || !owner->isEnabled()) return;
            // Another window of ours took over (the next dialog, a progress window): it keeps it.
            QWidget* active = QApplication::activeWindow();
            if (active && active != closed.data() && active->isVisible()) return;
            if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return;
            owner->activateWindow();
            // With a window manager the owner often has the keyboard again already (the manager
            // gave it back while the dialog was still modal, a hand-over the toolkit passed on
            // to the closing dialog), and asking for it again changes nothing: the toolkit then
            // counts no window of ours active, and a screen reader hears nothing until the next
            // activation. When the display says the owner has the keyboard, the toolkit follows.
            QTimer::singleShot(kActivationSettles, owner, [owner] {
                if (!owner || QApplication::activeWindow() || QApplication::activeModalWidget() ||
                    QApplication::activePopupWidget() || !owner->isVisible() ||
                    !owner->isEnabled() || !HasDisplayFocus(owner))
                    return;
                QApplication::setActiveWindow(owner);
            });
        });
        return false;
    }

private:
    bool byKeyboard_ = false; // whether the last key or mouse button press was a key
};
} // namespace

void SetMainWindow(QWidget* window) noexcept {
    mainWindow = window;
    static DialogOwnerFocus* const focus = [] {
        auto* f = new DialogOwnerFocus;
        f->setParent(qApp);
        qApp->installEventFilter(f);
        return f;
    }();
    (void)focus;
}
QWidget* MainWindow() noexcept {
    return mainWindow.data();
}
void SetDefaultStyle(bool isDefault) noexcept {
    defaultStyle = isDefault;
}
bool IsDefaultStyle() noexcept {
    return defaultStyle;
}

QPoint KeepOnScreen(QPoint topLeft, QSize frame, const QWidget* owner) {
    const QScreen* screen = owner ? owner->screen() : nullptr;
    if (!screen) screen = QGuiApplication::screenAt(topLeft);
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return topLeft;
    const QRect area = screen->availableGeometry();
    int x = std::min(topLeft.x(), area.left() + area.width() - frame.width());
    int y = std::min(topLeft.y(), area.top() + area.height() - frame.height());
    x = std::max(x, area.left());
    y = std::max(y, area.top());
    return {x, y};
}

namespace {

// The frame the window manager last drew round one of our dialogs or boxes, beyond the client
// area (invalid until one was seen).
QSize lastFrameMargins;

void PlaceFrameAt(QWidget* window, QPoint topLeft) {
    window->move(topLeft);
    // The position asked of the window manager is the frame's (north-west gravity); the
    // widget's own move would put the client area there, the frame not being known yet.
    if (QWindow* handle = window->windowHandle()) handle->setFramePosition(topLeft);
}

} // namespace

void PlaceByFrame(QWidget* window, const QWidget* reference,
                  const std::function<QPoint(QSize frame)>& place) {
    QSize margins = lastFrameMargins;
    if (!margins.isValid() && reference && reference->isVisible()) {
        const QWidget* top = reference->window();
        margins = top->frameGeometry().size() - top->size();
    }
    margins = margins.expandedTo(QSize(0, 0));
    PlaceFrameAt(window, place(window->size() + margins));
    // Once the window manager has framed the window, its own frame decides.
    auto* watch = new QTimer(window);
    watch->setInterval(20);
    // After the frame is placed the watch looks on for a moment: a move asked before the window
    // manager had framed the window can still arrive and put the client area where the frame
    // belongs (the frame then sits up and left of its place by exactly its own margins). Only
    // that shape is put back, so a window the user drags away stays where it was taken.
    constexpr int kFramingTries = 50, kSettlingTries = 60;
    QObject::connect(watch, &QTimer::timeout, window,
                     [window, watch, place, tries = 0, settling = 0, want = QPoint()]() mutable {
                         const QRect outer = window->frameGeometry();
                         const QRect inner = window->geometry();
                         const bool framed = window->isVisible() && outer.size() != inner.size();
                         if (settling > 0) {
                             if (framed && outer.topLeft() != want && inner.topLeft() == want)
                                 window->move(want);
                             if (++settling <= kSettlingTries && window->isVisible()) return;
                             watch->stop();
                             watch->deleteLater();
                             return;
                         }
                         if (!framed && window->isVisible() && ++tries < kFramingTries) return;
                         if (!framed) {
                             watch->stop();
                             watch->deleteLater();
                             return;
                         }
                         lastFrameMargins = outer.size() - inner.size();
                         want = place(outer.size());
                         if (outer.topLeft() != want) window->move(want);
                         settling = 1;
                     });
    // A window closed while watched is left alone at once, not at the next look.
    if (QWindow* handle = window->windowHandle())
        QObject::connect(handle, &QWindow::visibleChanged, watch, [watch](bool visible) {
            if (!visible) watch->stop();
        });
    watch->start();
}

TBaseForm::TBaseForm(QWidget* owner) : QDialog(owner) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    body_ = Named(new QWidget(this), "Body");
    layout->addWidget(body_, 1);

    // The button row: 25 px high with 5 px above and below, buttons at the right edge, each
    // with 5 px on its right.
    buttons_ = Named(new QWidget(this), "Buttons");
    buttons_->setFixedHeight(35);
    auto* row = new QHBoxLayout(buttons_);
    row->setContentsMargins(0, 5, 5, 5);
    row->setSpacing(5);
    row->addStretch(1);
    // Each button is named by its caption, 80 x 25 px.
    auto makeButton = [this, row](const char* name) {
        QPushButton* b = MakeButton(buttons_, name, QString::fromLatin1(name));
        b->setFixedSize(80, 25);
        row->addWidget(b);
        return b;
    };
    ok_ = makeButton("OK");
    ok_->setDefault(true);
    cancel_ = makeButton("Cancel");
    help_ = makeButton("Help");
    layout->addWidget(buttons_);

    helpKey_ = Named(new QLineEdit(this), "HelpKey", QStringLiteral("Help page"));
    helpKey_->setEnabled(false);
    helpKey_->hide();

    connect(ok_, &QPushButton::clicked, this, [this] { done(kResultOk); });
    // The Cancel button takes the road of Esc and the close box.
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    connect(help_, &QPushButton::clicked, this, [this] { HelpClick(); });
}

void TBaseForm::SetHelpKey(const QString& key) {
    helpKey_->setText(key);
}

QString TBaseForm::HelpKey() const {
    return helpKey_->text();
}

QString TBaseForm::HelpPagePath() const {
    return QString::fromStdWString(HelpFolder()) + HelpKey();
}

void TBaseForm::HelpClick() {
    if (!HelpKey().isEmpty()) ShowHelp();
}

void TBaseForm::ShowHelp() {
    OpenHelp(HelpKey().toStdWString());
}

void TBaseForm::SetClientSize(int width, int height) {
    setFixedSize(width, height);
}

QPoint TBaseForm::PlaceOver(const QRect& owner, const QSize& dialog) {
    const int left = owner.left() + (owner.width() - dialog.width()) / 2;
    int top = owner.top() + (owner.height() - dialog.height()) / 2;
    if (top < owner.top() + 15) top = owner.top() + 15;
    return {left, top};
}

namespace {

// The window a dialog is placed over: its owning window, else the main window.
QWidget* OwnerOf(QWidget& dialog) {
    QWidget* owner = dialog.parentWidget() ? dialog.parentWidget()->window() : nullptr;
    if (!owner || owner == &dialog) owner = MainWindow();
    return owner == &dialog ? nullptr : owner;
}

} // namespace

void TBaseForm::Place() {
    // The wider frames of the other schemes: only single-border (fixed-size) dialogs grow.
    if (!IsDefaultStyle() && minimumSize() == maximumSize() && minimumWidth() > 0)
        setFixedSize(width() + 10, height() + 10);
    QWidget* owner = OwnerOf(*this);
    if (!owner) return;
    // Placed by its frame over the owner's frame. A hidden owner still has the place it was last
    // shown at: a dialog shown while the main window is hidden goes there, not where the window
    // manager would put a window of its own.
    QPointer<QWidget> over(owner);
    auto place = [this, over](QSize frame) {
        if (!over) return frameGeometry().topLeft();
        return KeepOnScreen(PlaceOver(over->frameGeometry(), frame), frame, over);
    };
    PlaceByFrame(this, owner, place);
    // An owner shown a moment ago is not where its geometry says until the window manager has
    // placed it: the dialog goes over it again then.
    PlaceAgainWhenOwnerExposed(*this, owner,
                               [this, over, place] { PlaceByFrame(this, over, place); });
}

void PlaceAgainWhenOwnerExposed(QWidget& window, const QWidget* owner,
                                std::function<void()> place) {
    if (!owner || !owner->isVisible()) return;
    QWindow* handle = owner->windowHandle();
    if (!handle || handle->isExposed()) return;
    // Watches the owner's window from the placed window (so the watch goes with it).
    class Watch : public QObject {
    public:
        Watch(QWidget& window, QWindow& owner, std::function<void()> place)
            : QObject(&window), window_(&window), owner_(&owner), place_(std::move(place)) {
            owner.installEventFilter(this);
        }
        ~Watch() override {
            if (owner_) owner_->removeEventFilter(this);
        }

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (watched == owner_ && event->type() == QEvent::Expose && owner_->isExposed()) {
                // After the owner's own handling of the expose (its geometry is current then).
                QTimer::singleShot(0, this, [this] {
                    if (window_ && window_->isVisible()) place_();
                    deleteLater();
                });
                owner_->removeEventFilter(this);
            }
            return false;
        }

    private:
        QPointer<QWidget> window_;
        QPointer<QWindow> owner_;
        std::function<void()> place_;
    };
    new Watch(window, *handle, std::move(place));
}

void TBaseForm::done(int result) {
    QDialog::done(result);
    // The owner becomes the active window again, as desktops do for a closed modal dialog
    // (without a window manager nobody else would).
    QWidget* owner = parentWidget() ? parentWidget()->window() : MainWindow();
    if (owner && owner != this && owner->isVisible()) owner->activateWindow();
}

void TBaseForm::reject() {
    done(kResultCancel);
}

void TBaseForm::setVisible(bool visible) {
    QDialog::setVisible(visible);
    if (!visible) return;
    // Qt hands the focus to the default button when the first control in the Tab order is a
    // push button (or when nothing took it): the first control of the body takes it instead,
    // unless the dialog gave it to one of its own controls.
    QWidget* focus = focusWidget();
    if (focus && focus != this && !buttons_->isAncestorOf(focus)) return;
    for (QWidget* w = body_->nextInFocusChain(); w && w != body_; w = w->nextInFocusChain()) {
        if (!body_->isAncestorOf(w)) continue;
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(this) &&
            !w->focusProxy()) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void TBaseForm::showEvent(QShowEvent* event) {
    if (!placed_) {
        placed_ = true;
        Place();
    }
    QDialog::showEvent(event);
}
