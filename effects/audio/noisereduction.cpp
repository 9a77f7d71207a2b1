/*
 * Subtracts one common magnitude floor from the spectrum of each block. NextBlock turns the
 * threshold at the block's time into binFloor_, and Spectral analyses a channel's block and passes
 * that array to the vocoder for the subtraction.
 */
#include "effects/audio/noisereduction.h"

#include "streams/fourier.h"

#include <cmath>

BXNoiseReduction::BXNoiseReduction(std::wstring name, double start, double finish)
    : BXFFTEffect(std::move(name), start, finish) {
    threshold_ =
        InsertParameter(0, std::make_unique<Param::ParameterNumber>(
                               L"Threshold", Param::UnitDecibel, -120, -6, -90, 1, 1, true));
}

int BXNoiseReduction::NextBlock() {
    // The floor in the units of the vocoder's magnitudes: the window's normalisation scales
    // them.
    const Vocoder* v = VocoderOf(0);
    // The default of -90 dB becomes 10^-4.5, about 0.0000316, before the scaling by the
    // normalisation.
    const double a = std::pow(10.0, threshold_->ValueAt(BlockTime()) / 20.0);
    const float floor = static_cast<float>(a * (v ? v->Normalisation() : 1.0f));
    for (float& f : binFloor_)
        f = floor;
    return BXFFTEffect::NextBlock();
}

bool BXNoiseReduction::Spectral(int channel) {
    Vocoder* v = VocoderOf(channel);
    float* block = Block(channel);
    v->Analyse(block);
    return v->ModifySpectrum(block, binFloor_, Vocoder::Subtract);
}
