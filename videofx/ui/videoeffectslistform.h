#pragma once
// "Add Video Effect": every video effect and transition in a tree by group, from which the
// video effect editor adds an effect and the effect bar builds its tabs, with a placement
// (beginning or end of the section) and a duration (the whole section or a number of seconds).
// Choosing a transition proposes one second at the end, any other effect the whole section.
// One dialog serves the whole run and keeps its selection and choices. UI thread only.
#include "platform/ui/baseform.h"

#include <memory>

class VideoEffect;
class QComboBox;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

class TVideoEffectsListForm : public TBaseForm {
public:
    explicit TVideoEffectsListForm(QWidget* owner);

    // The selected effect with that window (seconds of the section's source time), or null
    // without a selection, on a group, or for an effect that cannot be made.
    [[nodiscard]] std::unique_ptr<VideoEffect> CreateSelectedEffect(double start,
                                                                    double finish) const;
    // The window the choices give on a section's source range from..to (seconds): the whole
    // length for "Full", else the chosen seconds capped at the length, at the beginning or the
    // end of the range.
    void ChosenWindow(double from, double to, double& start, double& finish) const;
    // Selects the first item of that text (an effect or a group); false when there is none.
    bool Select(const QString& text);

    // The tree's selection changed: "Add" only for an effect; the choices follow its group.
    void Change();
    // Double click: toggles a group, or closes the dialog with OK on an effect.
    void DoubleClick(QTreeWidgetItem* item);

    QTreeWidget* List;
    QWidget* GridLayout;
    QComboBox* Placement;
    QComboBox* Duration;
};

// The single dialog, made on first use over the application's main window, its window created
// at once, and kept until the application ends.
[[nodiscard]] TVideoEffectsListForm* GetVideoEffectsListForm();
