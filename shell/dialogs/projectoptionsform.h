#pragma once
// "Project Options": the project's picture aspect ratio, output channels, display time of new
// stills and aspect correction. UI thread only.
#include "platform/ui/baseform.h"
#include "project/ticks.h"

class QComboBox;
class QDoubleSpinBox;

class TProjectOptionsForm : public TBaseForm {
public:
    explicit TProjectOptionsForm(QWidget* owner);

    QComboBox* AspectRatio;
    QComboBox* Channels;
    QDoubleSpinBox* Time;
    QComboBox* AspectRatioCorrection;

    // What FillProjectOptions put in each control, and the project's values then: a control
    // still showing it keeps the project's own value at OK while the project still has it (an
    // aspect ratio, channel count or display time the controls cannot show exactly stays).
    struct Shown {
        int aspect = -1, channels = -1, correction = -1;
        double time = -1;
        double aspectRatio = 0;
        int channelCount = 0;
        Ticks imageDuration = 0;
        bool aspectCorrection = false;
    } shown;

    static constexpr int kAspectCount = 6;
    static const double AspectRatioTable[kAspectCount];
};

// Fills the dialog from the project (snapping a near table aspect to its exact value).
void FillProjectOptions(TProjectOptionsForm& form);
// Applies a dialog closed with OK; true when anything changed (the project is then modified).
bool ApplyProjectOptions(const TProjectOptionsForm& form);
// The Project Settings command.
void ShowProjectOptions(QWidget* owner);
