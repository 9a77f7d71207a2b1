#pragma once
// "Add Audio Effect": the built-in audio effects under one "Effects" group, from which the
// audio effect editor adds an effect, with a placement (beginning or end of the section) and a
// duration (the whole section or a number of seconds) that the editor may show. One dialog
// serves the whole run and keeps its last selection. UI thread only.
#include "effects/ui/effectslistform.h"

#include <memory>

class AudioEffect;

class TAudioEffectsListForm : public TEffectsListForm {
public:
    explicit TAudioEffectsListForm(QWidget* owner);

    // The selected effect with that window, or null without a selection (or on the group).
    [[nodiscard]] std::unique_ptr<AudioEffect> CreateSelectedEffect(double start,
                                                                    double finish) const;
};

// The single dialog, made on first use over the application's main window and kept until the
// application ends.
[[nodiscard]] TAudioEffectsListForm* GetAudioEffectsListForm();
