#pragma once

#include <functional>
// The base of every dialog: a body for the dialog's own controls above the row `Buttons` of OK
// (modal result 1), Cancel (2) and Help, which opens the page named by the hidden `HelpKey`
// control in the folder "Help" beside the program.
//
// Placement: when first shown, a dialog is centred on its owner (the owning window, else the
// program's main window; with neither it keeps its place) with its top at least 15 px below
// the owner's top, and moved inside the screen the owner is on where it would stick out.
// Under a window scheme other than the default one, a fixed-size dialog grows
// by 10 px both ways (those schemes draw wider frames).
//
// UI thread only.
#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;
class QVBoxLayout;

class TBaseForm : public QDialog {
public:
    static constexpr int kResultOk = 1;
    static constexpr int kResultCancel = 2;

    explicit TBaseForm(QWidget* owner);

    // The area the dialog fills with its own controls.
    [[nodiscard]] QWidget* Body() const noexcept { return body_; }
    [[nodiscard]] QWidget* ButtonRow() const noexcept { return buttons_; }
    [[nodiscard]] QPushButton* OkButton() const noexcept { return ok_; }
    [[nodiscard]] QPushButton* CancelButton() const noexcept { return cancel_; }
    [[nodiscard]] QPushButton* HelpButton() const noexcept { return help_; }

    // The help page's file name, e.g. "OptionsPlayback.html" (the text of `HelpKey`).
    void SetHelpKey(const QString& key);
    [[nodiscard]] QString HelpKey() const;
    // Where the help page lies: <program folder>/Help/<key>.
    [[nodiscard]] QString HelpPagePath() const;
    // Opens the help page; an empty key does nothing.
    void HelpClick();

    // Closes with the result and gives the owner back the activation.
    void done(int result) override;
    // Cancel, Esc and the close box all come here: a dialog with a question before it closes
    // asks it in its override, which then closes with done() or stays open.
    void reject() override;

    // Shows the dialog with the keyboard focus on its first field rather than on OK.
    void setVisible(bool visible) override;

    // Makes a dialog of fixed client size (a single-border window), as most dialogs are.
    void SetClientSize(int width, int height);

    // Where the dialog goes over `owner` (frame rectangles): centred, divisions truncating
    // toward zero, top at least 15 px below the owner's top.
    [[nodiscard]] static QPoint PlaceOver(const QRect& owner, const QSize& dialog);

protected:
    void showEvent(QShowEvent* event) override;
    // Opens the help page with the desktop's viewer (tests override it).
    virtual void ShowHelp();

private:
    void Place();

    QWidget* body_;
    QWidget* buttons_;
    QPushButton* ok_;
    QPushButton* cancel_;
    QPushButton* help_;
    QLineEdit* helpKey_;
    bool placed_ = false;
};

// Where a window of `frame` size wanted at `topLeft` goes so that all of it shows: moved into
// the available area of the screen `owner` is on (the screen under `topLeft` without an owner,
// else the primary screen); a window larger than the area keeps its top-left corner inside.
[[nodiscard]] QPoint KeepOnScreen(QPoint topLeft, QSize frame, const QWidget* owner);

// Places a window that is about to show (called from its show event) by its frame: `place`
// gives the frame's top-left corner for the frame's size. The window manager draws the frame
// only once the window shows, so the size is first taken from the frames it drew before (the
// last dialog's, else `reference`'s); once the window's own frame is known and differs, the
// window is placed again by it. Without a window manager the frame is the window itself.
void PlaceByFrame(QWidget* window, const QWidget* reference,
                  const std::function<QPoint(QSize frame)>& place);

// The program's main window, which dialogs without an owning window centre on and message boxes
// fall back to (null: none). Set by the main window, cleared when it goes. Setting it the first
// time also starts what every window of the program shares: a top-level window comes on top when
// it shows and takes the activation (unless it never takes the focus: pop-ups, tips, windows
// shown without activating), and a closed dialog's owner gets the activation back.
void SetMainWindow(QWidget* window) noexcept;
[[nodiscard]] QWidget* MainWindow() noexcept;

// Whether the main window shows its default scheme. Dialogs grow by 10 px when it does not.
void SetDefaultStyle(bool isDefault) noexcept;
[[nodiscard]] bool IsDefaultStyle() noexcept;
