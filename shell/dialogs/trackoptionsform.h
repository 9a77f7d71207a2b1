#pragma once
// "Track Settings": a track's title, volume (fader and spin box kept in step, the track
// header's slider following them while the dialog is open) and mute / solo / normal state.
// UI thread only.
#include "platform/ui/baseform.h"

#include <functional>

class QLineEdit;
class QRadioButton;
class QSlider;
class QSpinBox;
class Track;

class TTrackOptionsForm : public TBaseForm {
public:
    // `setVolumeControl` moves the track header's volume slider (percent); may be empty.
    TTrackOptionsForm(QWidget* owner, std::function<void(int)> setVolumeControl);

    QLineEdit* Title;
    QSlider* VolumeFader;
    QSpinBox* Volume;
    QRadioButton* Mute;
    QRadioButton* Solo;
    QRadioButton* Normal;

    void VolumeChange();
    void VolumeFaderChange();

private:
    std::function<void(int)> setVolumeControl_;
    bool syncing_ = false;
};

// The whole road for a track header: fills the dialog from the track, runs it, and on OK
// applies title and volume, then solo and mute, as two undo steps (the track settings edit of
// project/edits/tracks.h); on Cancel puts the volume (and the header's slider) back.
// `setVolumeControl` as above.
void RunTrackOptions(QWidget* owner, Track& track,
                     const std::function<void(int)>& setVolumeControl);
