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
    // box without a selection.
    void ApplyToSettings();

    QComboBox* Device;
    QComboBox* VideoQuality;
    QLabel* XResolution;
    QComboBox* FrameRate;
    QComboBox* Screen;
    QComboBox* ImageQuality;
    QCheckBox* LazyPreview;
};

// Runs the dialog over the active window. On OK the record is changed and saved, and true is
// returned: the caller then re-applies the video window mode. Cancel changes nothing.
bool ShowPlaybackOptions();
