#pragma once
// The clipboard effects: "Copy" and "Cut" (CopyEffect) lift a rectangle of a picture into the
// frame record's Clipboard (Cut also clears it from the Top Layer), "Paste" (PasteEffect) draws
// the Clipboard into a rectangle of the Top Layer, stretched, and "Swap" (SwapEffect) exchanges
// the Top Layer and the Clipboard. The Clipboard lives for one frame of one chain only.
#include "videofx/videoeffect.h"

class CopyEffect : public MQVideoEffect {
public:
    enum Mode { Copy, Cut };
    CopyEffect(std::wstring name, double start, double finish, Mode mode);
    void CopyTo(Fx::Effect& target) const override;
    void Render(Layers& layers, double time) override;
    bool SetDemo() override;
    [[nodiscard]] Mode GetMode() const noexcept { return mode_; }

private:
    AreaEdges area_;
    Param::ParameterList* layer_ = nullptr; // Copy only
    Mode mode_;
    bool demo_ = false;
};

class PasteEffect : public MQVideoEffect {
public:
    PasteEffect(std::wstring name, double start, double finish);
    void CopyTo(Fx::Effect& target) const override;
    void Render(Layers& layers, double time) override;
    bool SetDemo() override;

private:
    AreaEdges area_;
    ParameterVariable* opacity_;
    bool demo_ = false;
};

class SwapEffect : public MQVideoEffect {
public:
    using MQVideoEffect::MQVideoEffect;
    void Render(Layers& layers, double time) override;
};

// The integer area rectangle of edges (fractions from the centre, y up) on a picture w x h:
// each edge truncated to whole pixels, a left edge beyond the right one giving 2 pixels from
// the left edge (the same for top and bottom); equal edges stay equal.
[[nodiscard]] QRect AreaPixels(double left, double top, double right, double bottom, int w, int h);
