#pragma once
// "Project Options": the project's picture aspect ratio, output channels, display time of new
// stills and aspect correction. UI thread only.
#include "platform/ui/baseform.h"

class QComboBox;
class QDoubleSpinBox;

class TProjectOptionsForm : public TBaseForm {
public:
    explicit TProjectOptionsForm(QWidget* owner);

    QComboBox* AspectRatio;
    QComboBox* Channels;
    QDoubleSpinBox* Time;
    QComboBox* AspectRatioCorrection;

    static constexpr int kAspectCount = 6;
    static const double AspectRatioTable[kAspectCount];
};

// Fills the dialog from the project (snapping a near table aspect to its exact value).
void FillProjectOptions(TProjectOptionsForm& form);
// Applies a dialog closed with OK; true when anything changed (the project is then modified).
bool ApplyProjectOptions(const TProjectOptionsForm& form);
// The Project Settings command.
void ShowProjectOptions(QWidget* owner);
