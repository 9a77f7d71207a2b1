#pragma once
// "Add Video Effect": every video effect and transition in a tree by group, from which the
// video effect editor adds an effect and the effect bar builds its tabs, with a placement
// (beginning or end of the section) and a duration (the whole section or a number of seconds).
// Choosing a transition proposes one second at the end, any other effect the whole section.
// One dialog serves the whole run and keeps its selection and choices. UI thread only.
#include "effects/ui/effectslistform.h"

#include <memory>

class VideoEffect;

class TVideoEffectsListForm : public TEffectsListForm {
public:
    explicit TVideoEffectsListForm(QWidget* owner);

    // The selected effect with that window (seconds of the section's source time), or null
    // without a selection, on a group, or for an effect that cannot be made.
    [[nodiscard]] std::unique_ptr<VideoEffect> CreateSelectedEffect(double start,
                                                                    double finish) const;
};

// The single dialog, made on first use over the application's main window, its window created
// at once, and kept until the application ends.
[[nodiscard]] TVideoEffectsListForm* GetVideoEffectsListForm();
