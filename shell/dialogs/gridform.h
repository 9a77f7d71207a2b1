#pragma once
// "Grid Settings": the timeline grid's spacing (typed as time or set from a tempo), divisions,
// offset, and whether it shows and snaps. UI thread only.
#include "platform/ui/baseform.h"

class QCheckBox;
class QDoubleSpinBox;
class QLineEdit;
class QSpinBox;

class TGridForm : public TBaseForm {
public:
    explicit TGridForm(QWidget* owner);

    QDoubleSpinBox* BMP;
    QLineEdit* Time;
    QSpinBox* Divisions;
    QLineEdit* Offset;
    QCheckBox* ShowGrid;
    QCheckBox* SnapGrid;

    void BMPChange();
    void TimeChange();
    // The checks of OK: spacing and offset parse; a spacing outside 0.000001 .. 60 s is set to
    // the nearer limit with a warning (the dialog stays open to show it).
    bool FormCloseQuery();
    void done(int result) override;

private:
    bool syncing_ = false;
};

// Applies a closed-with-OK dialog to the grid (Grid()); true when the values were taken.
// Repaints the tracks (0x80) when anything but the snap switch changed.
bool ApplyGridForm(const TGridForm& form);
// Runs the dialog over `owner` and applies it; true when the settings were changed by OK
// (the caller then writes them with SaveGridSettings and updates its snap check).
bool RunGridDialog(QWidget* owner);
