#pragma once
// The playback settings dialog: output device, preview quality and frame rate, where the video
// screen sits, the size of still images and lazy preview. It fills its controls from the
// playback settings record and writes them back on OK. UI thread only.
#include "platform/ui/baseform.h"

class QCheckBox;
class QComboBox;
class QLabel;

class TPlaybackOptionsForm : public TBaseForm {
public:
    explicit TPlaybackOptionsForm(QWidget* owner);

    // Shows "(width x height)" for the chosen preview quality.
    void VideoQualityChange();
    // Copies the controls into the record (what OK does before saving). A frame rate or
    // height that is not a positive number keeps the record's value, and so does a device
    // box without a selection. A control left as it was filled keeps the record's value too:
    // a stored device that is not plugged in, or a height no entry names, survives an OK that
    // changed nothing.
    void ApplyToSettings();

    QComboBox* Device;
    QComboBox* VideoQuality;
    QLabel* XResolution;
    QComboBox* FrameRate;
    QComboBox* Screen;
    QComboBox* ImageQuality;
    QCheckBox* LazyPreview;

private:
    // The entries the controls were filled with.
    int shownDevice_ = -1, shownQuality_ = -1, shownRate_ = -1, shownScreen_ = -1, shownImage_ = -1;
    bool shownLazy_ = false;
};

// Runs the dialog over the active window. On OK the record is changed and saved, and true is
// returned: the caller then re-applies the video window mode. Cancel changes nothing.
bool ShowPlaybackOptions();
