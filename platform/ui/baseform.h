#pragma once
// The base of every dialog: a body for the dialog's own controls above a row of OK (modal
// result 1), Cancel (2) and Help, which opens the help page named by the dialog's help key in
// the folder "Help" beside the program. When shown, the dialog is centred on its owner with
// its top at least 15 pixels below the owner's top. UI thread only.
#include <QDialog>
#include <QString>

class QPushButton;
class QVBoxLayout;

class TBaseForm : public QDialog {
public:
    static constexpr int kResultOk = 1;
    static constexpr int kResultCancel = 2;

    explicit TBaseForm(QWidget* owner);

    // The area the dialog fills with its own controls.
    [[nodiscard]] QWidget* Body() const noexcept { return body_; }
    [[nodiscard]] QPushButton* OkButton() const noexcept { return ok_; }
    [[nodiscard]] QPushButton* CancelButton() const noexcept { return cancel_; }
    [[nodiscard]] QPushButton* HelpButton() const noexcept { return help_; }

    // The help page's file name, e.g. "OptionsPlayback.html".
    void SetHelpKey(const QString& key) { helpKey_ = key; }
    [[nodiscard]] const QString& HelpKey() const noexcept { return helpKey_; }
    // Where the help page lies: <program folder>/Help/<key>.
    [[nodiscard]] QString HelpPagePath() const;

protected:
    void showEvent(QShowEvent* event) override;
    // Opens the help page with the desktop's viewer.
    virtual void ShowHelp();

private:
    QWidget* body_;
    QPushButton* ok_;
    QPushButton* cancel_;
    QPushButton* help_;
    QString helpKey_;
};
