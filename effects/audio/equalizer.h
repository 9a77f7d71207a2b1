#pragma once
// "Equalizer": ten bands (32 Hz .. 16 kHz, -18 .. 18 dB) applied as gains of FFT bins.
#include "effects/bxeffect.h"

class BXEqualizer : public BXFFTEffect {
public:
    static constexpr int kBands = 10;
    // Centre frequency of band j: 32, 63, 125, ... 16000 Hz.
    [[nodiscard]] static int BandFrequency(int j) noexcept;

    BXEqualizer(std::wstring name, double start, double finish);

    [[nodiscard]] const float* BinGains() const noexcept { return binGains_; }

protected:
    int NextBlock() override;
    bool Spectral(int channel) override;

private:
    Param::Parameter* bands_[kBands];
    float binGains_[kBins] = {};
};
