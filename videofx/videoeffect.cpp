#include "videofx/videoeffect.h"

VideoEffect::VideoEffect(std::wstring name, double start, double finish)
    : Fx::Effect(std::move(name), start, finish) {
    SetGroup(L"Video");
}

std::unique_ptr<Fx::Effect> VideoEffect::CreateNew(const std::wstring& name, double start,
                                                   double finish) const {
    return CreateVideoEffect(name, start, finish);
}

std::unique_ptr<Fx::Effect> VideoEffectsInterface::CreateEffect(const std::wstring& name,
                                                                double start, double finish) {
    return CreateVideoEffect(name, start, finish);
}

void VideoEffectsInterface::ResetEffects(int width, int height) {
    for (auto& e : effects_)
        if (auto* v = dynamic_cast<VideoEffect*>(e.get())) v->Reset(width, height);
}

void VideoEffectsInterface::RenderEffects(Layers& layers, double seconds) {
    for (auto& e : effects_) {
        auto* v = dynamic_cast<VideoEffect*>(e.get());
        if (!v || !v->Enabled) continue;
        if (seconds < v->Start() || seconds > v->Finish()) continue;
        v->Render(layers, seconds);
    }
}

std::unique_ptr<VideoEffect> CreateVideoEffect(const std::wstring&, double, double) {
    return nullptr;
}
