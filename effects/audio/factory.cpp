/*
 * Turns an effect's name into a new effect object and lists the names that can be asked for. The
 * two functions share no table: a name added to one has to be added to the other, or it is either
 * listed but not creatable or creatable but not listed.
 */
#include "effects/audio/compressor.h"
#include "effects/audio/equalizer.h"
#include "effects/audio/flanger.h"
#include "effects/audio/mechanize.h"
#include "effects/audio/noisereduction.h"
#include "effects/audio/pan.h"
#include "effects/audio/pitch.h"
#include "effects/audio/volume.h"

std::unique_ptr<AudioEffect> CreateAudioEffect(const std::wstring& name, double start,
                                               double finish) {
    // The comparison is exact, including case and the slash in "Compressor/Expander"; a name that
    // matches nothing yields a null pointer.
    if (name == L"Volume") return std::make_unique<BXVolumeEffect>(name, start, finish);
    if (name == L"Compressor/Expander") return std::make_unique<BXCompressor>(name, start, finish);
    if (name == L"Mechanize") return std::make_unique<BXMechanizeEffect>(name, start, finish);
    if (name == L"Flanger") return std::make_unique<BXFlangerEffect>(name, start, finish);
    if (name == L"Equalizer") return std::make_unique<BXEqualizer>(name, start, finish);
    if (name == L"Pan") return std::make_unique<BXPanEffect>(name, start, finish);
    if (name == L"Pitch") return std::make_unique<BXPitch>(name, start, finish);
    if (name == L"Noise Reduction") return std::make_unique<BXNoiseReduction>(name, start, finish);
    return nullptr;
}

const std::vector<std::wstring>& AudioEffectNames() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const std::vector<std::wstring> names = {
        L"Compressor/Expander", L"Equalizer", L"Flanger", L"Mechanize",
        L"Noise Reduction",     L"Pan",       L"Pitch",   L"Volume"};
    return names;
}
