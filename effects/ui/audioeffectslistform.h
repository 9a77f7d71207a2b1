#pragma once
// "Add Audio Effect": the built-in audio effects under one "Effects" group, from which the
// audio effect editor adds an effect, with a placement (beginning or end of the section) and a
// duration (the whole section or a number of seconds) that the editor may show. One dialog
// serves the whole run and keeps its last selection. UI thread only.
#include "platform/ui/baseform.h"

#include <memory>

class AudioEffect;
class QComboBox;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

class TAudioEffectsListForm : public TBaseForm {
public:
    explicit TAudioEffectsListForm(QWidget* owner);

    // The selected effect with that window, or null without a selection (or on the group).
    [[nodiscard]] std::unique_ptr<AudioEffect> CreateSelectedEffect(double start,
                                                                    double finish) const;
    // The window the choices give on a section's source range from..to (seconds): the whole
    // length for "Full", else the chosen seconds capped at the length, at the beginning or the
    // end of the range.
    void ChosenWindow(double from, double to, double& start, double& finish) const;

    // The tree's selection changed: "Add" only for an effect; choosing one resets the
    // duration to "Full" and the placement to "Beginning".
    void Change();
    // Double click: toggles the group, or closes the dialog with OK on an effect.
    void DoubleClick(QTreeWidgetItem* item);

    QTreeWidget* List;
    QWidget* GridLayout;
    QComboBox* Placement;
    QComboBox* Duration;
};

// The single dialog, made on first use over the application's main window and kept until the
// application ends.
[[nodiscard]] TAudioEffectsListForm* GetAudioEffectsListForm();
