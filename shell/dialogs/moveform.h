#pragma once
// Typed moves: "Move" places the selected sections at a typed time (absolute, after the
// previous section, or at the edit marker) inside the free room around them; "Move Marker"
// puts the edit cursor at a typed time; "Space Equally" re-spaces a run of adjacent selected
// sections by a total time or a gap. Each change is one undo step. UI thread only.
#include "platform/ui/baseform.h"
#include "project/ticks.h"
#include "project/timeline.h"

class QLineEdit;
class QRadioButton;

class TMoveForm : public TBaseForm {
public:
    explicit TMoveForm(QWidget* owner);

    QRadioButton* Marker;
    QRadioButton* Absolute;
    QRadioButton* After;
    QLineEdit* Time;

    // The earliest start S, the room before L and after R; shows S.
    void SetRange(Ticks s, Ticks l, Ticks r);
    void OffsetChange(QRadioButton* sender);
    bool FormCloseQuery();
    void done(int result) override;

    Ticks S = 0, L = 0, R = 0;
    Ticks T = 0;              // the typed time after OK
    bool absoluteMode = true; // Time holds an absolute time (else a gap)

private:
    bool switching_ = false;
};

class TMoveMarkerForm : public TBaseForm {
public:
    explicit TMoveMarkerForm(QWidget* owner);
    QLineEdit* Time;
    bool FormCloseQuery();
    void done(int result) override;
};

class TSpaceEquallyForm : public TBaseForm {
public:
    explicit TSpaceEquallyForm(QWidget* owner);

    QRadioButton* Absolute;
    QRadioButton* Between;
    QLineEdit* Time;

    // The run's earliest start, latest end, summed lengths and section count; shows E - S.
    void Setup(Ticks s, Ticks e, Ticks l, int n);
    void ModeChange();
    bool FormCloseQuery();
    void done(int result) override;

    Ticks S = 0, E = 0, L = 0;
    Ticks Latest = TimelineEnd; // the latest end the re-spaced run may have
    int N = 2;
    Ticks G = 0;           // the gap after OK
    bool totalMode = true; // Time holds a total (else a gap)
};

// The room the selected sections have: earliest start, room before and after (ticks).
struct MoveContext {
    Ticks s, l, r;
};
[[nodiscard]] MoveContext MeasureMoveContext();
// The Move command after its checks: the warning when there is no room, else the dialog and
// the move as one undo step "Move".
void RunMoveDialog(QWidget* owner);
// Applies a Move dialog closed with OK to the selected sections (the Move edit of
// project/edits/sections.h).
void ApplyMove(const TMoveForm& form);
// The Move Marker command: on OK the cursor becomes the typed point (snapped by the grid).
void RunMoveMarkerDialog(QWidget* owner);
// The Space Equally command after its checks (two or more adjacent selected sections of one
// track): the dialog, then the sections re-spaced as one undo step "Space Equally".
void SpaceSelectedSections(QWidget* owner);
// The re-spacing itself with the gap `gap` (the Space Equally edit; separate so tests can
// drive it).
void ApplySpacing(Ticks gap);
