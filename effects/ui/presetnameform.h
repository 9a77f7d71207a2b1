#pragma once
// "Preset Name": asks for the name under which an effect's settings are saved as a preset.
// The caller fills the drop-down with the effect's preset names, shows the dialog modally and
// reads the text. OK with an empty name reports "Please enter a name." and keeps the dialog
// open; Enter with the drop-down closed is OK. UI thread only.
#include "platform/ui/baseform.h"

class QComboBox;
class QLabel;
class QWidget;

class TPresetNameForm : public TBaseForm {
public:
    explicit TPresetNameForm(QWidget* owner);

    void done(int result) override;

    QWidget* LName;
    QLabel* LabelName;
    QComboBox* Name;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The close check: false keeps the dialog open.
    bool FormCloseQuery(int result);
};
