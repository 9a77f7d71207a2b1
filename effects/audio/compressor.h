#pragma once
// "Compressor/Expander": a gain computer over a level detector that looks ahead by the attack
// time. Ratio below 1 compresses levels at or above the threshold, above 1 expands levels at or
// below it.
#include "effects/bxeffect.h"

class BXCompressor : public BXEffect {
public:
    BXCompressor(std::wstring name, double start, double finish);

    // Also sizes the look-ahead buffer for the largest attack and resets gain and level.
    void Bind(AudioEffect* input, double time) override;

    [[nodiscard]] double Gain() const noexcept { return gain_; }

protected:
    int Process(float* buffer, int frames) override;
    int HeldFrames() const noexcept override;
    int TakeHeldFrames(float* buffer, int frames) override;

private:
    Param::Parameter* threshold_;
    Param::Parameter* ratio_;
    Param::Parameter* attack_;
    Param::Parameter* release_;
    Param::Parameter* makeup_; // "Gain"
    double gain_ = 1.0;
    double level_ = 0.0;
    int bufferedFrames_ = 0; // frames held, silence padding included
    int realFrames_ = 0;     // of those, frames that came from the input
    bool inputEnded_ = false;
    std::vector<float> lookAhead_;
};
