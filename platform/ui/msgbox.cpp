#include "platform/ui/msgbox.h"

#include "platform/ui/baseform.h"
#include "platform/ui/placement.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <optional>

namespace {

MessageBoxHook& Hook() {
    static MessageBoxHook hook;
    return hook;
}

// A box that, once it knows its size, moves inside the screen its reference window is on.
// It also tells whether it was dismissed (Esc, the close box) rather than answered.
class ScreenBox : public QMessageBox {
public:
    explicit ScreenBox(QWidget* reference) : QMessageBox(reference), reference_(reference) {}
    [[nodiscard]] bool Dismissed() const noexcept { return dismissed_; }
    // Where the box's frame goes (its top-left corner).
    void PlaceAt(QPoint topLeft) { place_ = topLeft; }

protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event); // lays the box out at its final size
        if (!place_) return;
        const QPoint at = *place_;
        QPointer<QWidget> reference(reference_);
        PlaceByFrame(this, reference_,
                     [at, reference](QSize frame) { return KeepOnScreen(at, frame, reference); });
        // A reference window shown a moment ago is placed by the window manager only now: the
        // box goes over where it is then.
        PlaceAgainWhenOwnerExposed(*this, reference_, [this, reference] {
            if (!reference) return;
            const QRect r = reference->frameGeometry();
            const QPoint again{r.left() + (r.width() - 200) / 2, r.top() + (r.height() - 150) / 2};
            PlaceByFrame(this, reference, [again, reference](QSize frame) {
                return KeepOnScreen(again, frame, reference);
            });
        });
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Cancel)) dismissed_ = true;
        QMessageBox::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override {
        dismissed_ = true;
        QMessageBox::closeEvent(event);
    }

private:
    QPointer<QWidget> reference_;
    std::optional<QPoint> place_;
    bool dismissed_ = false;
};

QMessageBox::Icon IconOf(MsgKind kind) {
    switch (kind) {
    case MsgKind::Error:
        return QMessageBox::Critical;
    case MsgKind::Warning:
        return QMessageBox::Warning;
    case MsgKind::Information:
        return QMessageBox::Information;
    case MsgKind::Confirmation:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

} // namespace

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) {
    MessageBoxHook old = std::move(Hook());
    Hook() = std::move(hook);
    return old;
}

int ShowMessageDialog(const std::wstring& text, MsgKind kind, MsgButtons buttons) {
    return ShowMessageDialog(text, kind, buttons, L"Clipmere", 0);
}

namespace {

// `dismissResult`: what Esc and the close box answer; 0 for the escape button's answer.
int ShowBox(const std::wstring& text, MsgKind kind, MsgButtons buttons, const std::wstring& title,
            int defaultResult, int dismissResult) {
    if (Hook()) return Hook()(MessageBoxRecord{text, kind, buttons, title});

    QWidget* reference = QApplication::activeWindow();
    if (!reference) reference = MainWindow();

    ScreenBox box(reference);
    box.setIcon(IconOf(kind));
    box.setWindowTitle(QString::fromStdWString(title));
    // Texts come from file names, section names and servers: never interpret them as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdWString(text));
    struct Choice {
        QMessageBox::StandardButton button;
        int result;
    };
    std::vector<Choice> choices;
    switch (buttons) {
    case MsgButtons::Ok:
        choices = {{QMessageBox::Ok, MsgResult::Ok}};
        break;
    case MsgButtons::YesNo:
        choices = {{QMessageBox::Yes, MsgResult::Yes}, {QMessageBox::No, MsgResult::No}};
        break;
    case MsgButtons::YesNoCancel:
        choices = {{QMessageBox::Yes, MsgResult::Yes},
                   {QMessageBox::No, MsgResult::No},
                   {QMessageBox::Cancel, MsgResult::Cancel}};
        break;
    }
    QMessageBox::StandardButtons set;
    for (const Choice& c : choices)
        set |= c.button;
    box.setStandardButtons(set);
    box.setDefaultButton(choices.front().button);
    for (const Choice& c : choices)
        if (c.result == defaultResult) box.setDefaultButton(c.button);
    box.setEscapeButton(choices.back().button);
    box.setAccessibleName(QString::fromStdWString(title));
    box.setAccessibleDescription(QString::fromStdWString(text));

    // Where a 200 x 150 box would be centred on the reference window.
    if (reference) {
        const QRect r = reference->frameGeometry();
        box.PlaceAt({r.left() + (r.width() - 200) / 2, r.top() + (r.height() - 150) / 2});
    }
    box.exec();
    if (reference && reference->isVisible()) reference->activateWindow();
    if (dismissResult != 0 && box.Dismissed()) return dismissResult;
    const auto clicked = box.standardButton(box.clickedButton());
    for (const Choice& c : choices)
        if (c.button == clicked) return c.result;
    return choices.back().result; // closed without a button: as Esc
}

} // namespace

int ShowMessageDialog(const std::wstring& text, MsgKind kind, MsgButtons buttons,
                      const std::wstring& title, int defaultResult) {
    return ShowBox(text, kind, buttons, title, defaultResult, 0);
}

int ShowError(const std::wstring& text) {
    return ShowMessageDialog(text, MsgKind::Error, MsgButtons::Ok);
}
int ShowWarning(const std::wstring& text) {
    return ShowMessageDialog(text, MsgKind::Warning, MsgButtons::Ok);
}
int ShowInformation(const std::wstring& text) {
    return ShowMessageDialog(text, MsgKind::Information, MsgButtons::Ok);
}
int AskYesNo(const std::wstring& text) {
    return ShowMessageDialog(text, MsgKind::Confirmation, MsgButtons::YesNo);
}
int AskYesNoCancel(const std::wstring& text) {
    return ShowMessageDialog(text, MsgKind::Confirmation, MsgButtons::YesNoCancel);
}
int AskYesNoOrDismiss(const std::wstring& text) {
    return ShowBox(text, MsgKind::Confirmation, MsgButtons::YesNo, L"Clipmere", 0,
                   MsgResult::Cancel);
}
