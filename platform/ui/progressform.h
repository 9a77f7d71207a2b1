#pragma once
// The progress window of long work that runs on the UI thread (loading a project, fusing,
// rendering speech): "Processing..." with a busy indicator, a bar, the percentage with one
// decimal and Cancel. It is not modal; while it shows, its owner window takes no input.
// The working loop polls SetProgress, which also lets the window repaint and see Cancel.
// Cancel, Esc and the close box all ask to cancel; the window stays until End, i.e. until the
// work has stopped. It takes the keyboard focus when it shows, and End gives the owner back the
// focus it had (a disabled window loses its focus, and its keys would go nowhere after).
//
// UI thread only. SetProgress processes events while the caller may hold GlobalLock, so the
// handlers that run meanwhile must not wait for worker threads.
#include "platform/ui/baseform.h"

#include <QPointer>

class QLabel;
class QProgressBar;

class TProgressForm : public TBaseForm {
public:
    // `owner`: the window whose input is blocked (null: the active window, else the main one).
    explicit TProgressForm(QWidget* owner);
    // Ends the progress display and gives the owner back the focus.
    ~TProgressForm() override;

    double Total = 100.0; // the value that means 100 %

    void Begin();
    // Shows value / Total; true once the user asked to cancel.
    bool SetProgress(double value);
    void End();
    // Whether the user asked to cancel since Begin.
    [[nodiscard]] bool Cancelled() const noexcept { return cancelled_; }

    // Esc, Cancel and the close box: a request the working loop sees at its next SetProgress.
    void reject() override;

    QProgressBar* Progress;
    QLabel* Text;
    QWidget* AniIndicator;

private:
    QPointer<QWidget> blocked_;
    QPointer<QWidget> focus_; // the blocked window's focus before Begin, given back at End
    bool running_ = false;
    bool cancelled_ = false;
};
