/*
 * Edits a track's name, volume and mute or solo state, with the volume heard while it is being
 * set. The form keeps spin box and fader equal and reports each new percentage through a callback;
 * it does not touch the track itself. RunTrackOptions supplies that callback, fills the form,
 * restores the starting volume once the dialog closes, and after OK passes the settings on in one
 * SetTrackSettings call.
 */
#include "shell/dialogs/trackoptionsform.h"

#include "platform/ui/widgetkit.h"
#include "project/edits/tracks.h"
#include "project/model.h"
#include "project/timeline.h"
#include "project/track.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>

#include <cmath>

TTrackOptionsForm::TTrackOptionsForm(QWidget* owner, std::function<void(int)> setVolumeControl)
    : TBaseForm(owner), setVolumeControl_(std::move(setVolumeControl)) {
    setObjectName(QStringLiteral("TrackOptionsForm"));
    setWindowTitle(QStringLiteral("Track Settings"));
    SetHelpKey(QStringLiteral("OptionsTrack.html"));
    auto* grid = new QGridLayout(Body());
    grid->setContentsMargins(10, 6, 10, 0);
    grid->setHorizontalSpacing(8);

    Title = new QLineEdit(Body());
    Title->setObjectName(QStringLiteral("Title"));
    AddLabel(grid, 0, QStringLiteral("Title:"), Title);
    grid->addWidget(Title, 0, 1, 1, 2);

    VolumeFader = new QSlider(Qt::Horizontal, Body());
    VolumeFader->setObjectName(QStringLiteral("VolumeFader"));
    VolumeFader->setRange(0, 150);
    VolumeFader->setValue(100);
    VolumeFader->setAccessibleName(QStringLiteral("Volume fader"));
    Volume = new QSpinBox(Body());
    Volume->setObjectName(QStringLiteral("Volume"));
    Volume->setRange(0, 150);
    Volume->setValue(100);
    AddLabel(grid, 1, QStringLiteral("Volume (%):"), Volume);
    grid->addWidget(VolumeFader, 1, 1);
    grid->addWidget(Volume, 1, 2);

    auto* states = new QHBoxLayout();
    Mute = new QRadioButton(QStringLiteral("Mute"), Body());
    Mute->setObjectName(QStringLiteral("Mute"));
    Solo = new QRadioButton(QStringLiteral("Solo"), Body());
    Solo->setObjectName(QStringLiteral("Solo"));
    Normal = new QRadioButton(QStringLiteral("Normal"), Body());
    Normal->setObjectName(QStringLiteral("Normal"));
    // Radio buttons with the same parent exclude one another, so checking one state clears the
    // other two.
    Normal->setChecked(true);
    states->addWidget(Mute);
    states->addWidget(Solo);
    states->addWidget(Normal);
    grid->addLayout(states, 2, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    SetClientSize(298, 126);

    // Connected last, so the starting values set above do not reach the callback.
    connect(Volume, &QSpinBox::valueChanged, this, [this] { VolumeChange(); });
    connect(VolumeFader, &QSlider::valueChanged, this, [this] { VolumeFaderChange(); });
}

void TTrackOptionsForm::VolumeChange() {
    if (syncing_) return;
    // Setting the fader raises its own valueChanged; the flag makes VolumeFaderChange return at
    // once, so one change gives one callback.
    syncing_ = true;
    VolumeFader->setValue(Volume->value());
    syncing_ = false;
    if (setVolumeControl_) setVolumeControl_(Volume->value());
}

void TTrackOptionsForm::VolumeFaderChange() {
    if (syncing_) return;
    syncing_ = true;
    Volume->setValue(VolumeFader->value());
    syncing_ = false;
    if (setVolumeControl_) setVolumeControl_(Volume->value());
}

void RunTrackOptions(QWidget* owner, Track& track,
                     const std::function<void(int)>& setVolumeControl) {
    const float volume = track.GetVolume();
    // The form holds whole percents: a volume of 0.756 is shown as 76. The exact float is kept for
    // restoring.
    const int percent = static_cast<int>(std::lround(volume * 100));
    // The volume plays as it is set; OK records it, Cancel puts it back.
    TTrackOptionsForm form(owner, [&track, &setVolumeControl](int value) {
        Edits::PreviewTrackVolume(track, static_cast<float>(value) / 100.0f);
        if (setVolumeControl) setVolumeControl(value);
    });
    form.Title->setText(Q(track.GetName()));
    // This already runs the callback when percent differs from the spin box's initial 100, so the
    // rounded volume is playing before the dialog opens.
    form.Volume->setValue(percent);
    const bool solo = SoloTrack() == &track, mute = track.Mute();
    // Mute wins when the track is both muted and solo, as the form can show only one state.
    QRadioButton* const state = mute ? form.Mute : solo ? form.Solo : form.Normal;
    state->setChecked(true);
    // Read back from the field, so the later comparison is with what was shown and not with the
    // track's own name.
    const QString title = form.Title->text();
    const bool ok = form.exec() == TBaseForm::kResultOk;
    // Done after OK as well, so the exact old volume is back in place before SetTrackSettings is
    // called.
    Edits::PreviewTrackVolume(track, volume);
    if (!ok) {
        if (setVolumeControl) setVolumeControl(percent);
        return;
    }
    // What the user left as it was shown stays as the track has it: the volume between two
    // whole percents, a muted track that also plays solo (shown as Mute), a name the field
    // cannot show whole. An OK that changed nothing changes nothing.
    const bool stateKept = state->isChecked();
    const bool volumeKept = form.Volume->value() == percent;
    // Left at 76, a volume of 0.756 is passed on as 0.756 and not 0.76. A muted solo track left on
    // Mute keeps both states; choosing Normal clears both, and choosing Solo clears the mute.
    Edits::SetTrackSettings(
        track, form.Title->text() == title ? track.GetName() : form.Title->text().toStdWString(),
        volumeKept ? volume : static_cast<float>(form.Volume->value()) / 100.0f,
        stateKept ? mute : form.Mute->isChecked(), stateKept ? solo : form.Solo->isChecked());
    if (setVolumeControl) setVolumeControl(form.Volume->value());
}
