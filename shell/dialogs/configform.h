#pragma once
// "Configure Clipmere": the program options a user sets by hand (software rendering, QuickTime
// first, math errors, window scheme, FFmpeg folder, audio editor). OK is refused while the
// FFmpeg folder holds no FFmpeg libraries or the audio editor names no file. UI thread only.
#include "platform/ui/baseform.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

class TConfigForm : public TBaseForm {
public:
    explicit TConfigForm(QWidget* owner);

    QCheckBox* IgnoreMathErrors;
    QCheckBox* DirectXSoftware;
    QCheckBox* QTDecoder;
    QLineEdit* LibavFolder;
    QComboBox* Scheme;
    QLineEdit* AudioEditor;
    QPushButton* AEBrowse;
    QPushButton* FFBrowse;

    // The checks of OK; both run and show their messages. True when the dialog may close.
    bool FormCloseQuery();
    void DirectXSoftwareChange();
    void AEBrowseClick();
    void FFBrowseClick();

    void done(int result) override;
};

// Runs the dialog and applies what changed; returns the modal result.
int ShowConfigDialog(QWidget* owner);
// What OK applies, in order (the dialog's values against the stored and current ones); the
// return tells whether a restart is needed. Separate so tests can drive it without a modal loop.
bool ApplyConfigForm(TConfigForm& form);
// Fills the controls from the settings and the current state.
void FillConfigForm(TConfigForm& form);
