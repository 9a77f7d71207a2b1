#include "effects/audio/equalizer.h"

#include "streams/fourier.h"

#include <cmath>

int BXEqualizer::BandFrequency(int j) noexcept {
    return (16000 >> (9 - j)) + ((9 - j) >> 3);
}

BXEqualizer::BXEqualizer(std::wstring name, double start, double finish)
    : BXFFTEffect(std::move(name), start, finish) {
    for (int j = 0; j < kBands; ++j)
        bands_[j] = AddParameter(
            std::make_unique<Param::ParameterNumber>(std::to_wstring(BandFrequency(j)) + L"Hz",
                                                     Param::UnitDecibel, -18, 18, 0, 0.1, 1, true));
    for (float& g : binGains_)
        g = 1.0f;
}

int BXEqualizer::NextBlock() {
    // Band j rules the bins whose centre frequency lies at or above the previous band's limit
    // and below one and a half times its own frequency; the last band takes the rest.
    const double t = BlockTime();
    int i = 0;
    float gain = 1.0f;
    for (int j = 0; j < kBands; ++j) {
        gain = static_cast<float>(std::pow(10.0, bands_[j]->ValueAt(t) / 20.0));
        const int f = BandFrequency(j);
        const double limit = f + (f >> 1);
        while (i < kBins && i * rate_ / 2048.0 < limit)
            binGains_[i++] = gain;
    }
    while (i < kBins)
        binGains_[i++] = gain;
    return BXFFTEffect::NextBlock();
}

bool BXEqualizer::Spectral(int channel) {
    Vocoder* v = VocoderOf(channel);
    float* block = Block(channel);
    v->Analyse(block);
    return v->ModifySpectrum(block, binGains_, Vocoder::Multiply);
}
