/*
 * Holds the values of one FLAC encoding (channels, bits, rate, level), checks, compares, copies
 * and describes them, and builds the list of formats offered for saving. A rate of 0 means any
 * rate and level 0 means none chosen, so the comparison and the text treat both specially. The
 * list is filled once by its constructor and afterwards hands out pointers into its own array.
 */
#include "plugins/flac/flac_plugin.h"

#include "platform/base/numtext.h"

#include <cmath>
#include <new>

namespace Flac {

int AFormat::SetChannels(int count) {
    if (count != 1 && count != 2 && count != 4 && count != 6 && count != 8)
        return Berr::NotSupported;
    channels = count;
    return 0;
}

int AFormat::SetRate(int samplesPerSecond) {
    if (samplesPerSecond < 0 || samplesPerSecond > 192000) return Berr::NotSupported;
    rate = samplesPerSecond;
    return 0;
}

// Size before compression. With no rate set it gives the bits of one frame: stereo at 16 bits is
// 32, and at 44100 Hz 1411200.
int AFormat::BitsPerSecond() const {
    const int64_t perFrame = int64_t{channels} * bits;
    return static_cast<int>(rate == 0 ? perFrame : perFrame * rate);
}

bool AFormat::Equals(const Bap::Format* other) const {
    if (!other || other->Name() != FlacName) return false;
    const auto* that = dynamic_cast<const AFormat*>(other);
    if (!that) return false;
    // One side with the flag is enough to leave the rates uncompared.
    const bool anyRate = ((Flags() | that->Flags()) & AnyRateFlag) != 0;
    if (!anyRate && rate != that->rate) return false;
    if (bits != that->bits || channels != that->channels) return false;
    // An unspecified level encodes as High, so the two are the same encoding.
    auto effective = [](int l) { return l == LevelUnspecified ? LevelHigh : l; };
    return level == that->level ||
           ((level == LevelUnspecified || that->level == LevelUnspecified) &&
            effective(level) == effective(that->level));
}

// The description text is not copied, because Description rebuilds it on every call.
Bap::Format* AFormat::Clone() const {
    auto* copy = new (std::nothrow) AFormat();
    if (!copy) return nullptr;
    copy->channels = channels;
    copy->bits = bits;
    copy->rate = rate;
    copy->level = level;
    copy->flags_ = flags_;
    return copy;
}

// The returned pointer holds until the next call on the same object.
const wchar_t* AFormat::Description() const {
    static const wchar_t* const levelNames[] = {L"", L"Low", L"Medium", L"High", L"Maximum"};
    std::wstring text;
    if (level > LevelUnspecified && level <= LevelMaximum)
        text = std::wstring(levelNames[level]) + L" compression, ";
    text += NumText::WFormat(int64_t{bits}) + L" bit";
    if (rate != 0) text += L", " + NumText::WFormat(int64_t{rate}) + L"Hz";
    text += L", ";
    if (channels == 1)
        text += L"mono";
    else if (channels == 2 || channels == 0)
        text += L"stereo";
    else
        text += NumText::WFormat(int64_t{channels}) + L" channel (" +
                NumText::WFormat(int64_t{channels - 1}) + L".1)";
    description_ = std::move(text);
    return description_.c_str();
}

// 2 levels x 3 depths x 5 channel counts fill the 30 array slots exactly; another value in a loop
// needs a larger array.
AList::AList() {
    size_t n = 0;
    for (int level : {LevelMaximum, LevelHigh})
        for (int bits : {24, 16, 8})
            for (int channels : {8, 6, 4, 2, 1}) {
                AFormat& format = formats_[n++];
                format.level = level;
                format.bits = bits;
                format.channels = channels;
                format.rate = 0;
                const bool preferred = level == LevelHigh && bits == 16;
                format.SetFlags(FormatBaseFlags | (preferred ? PreferredFlag : 0));
            }
    count = static_cast<int>(n);
}

Bap::Format* AList::Item(int index) const {
    if (index < 0 || index >= count) return nullptr;
    return &formats_[static_cast<size_t>(index)];
}

int32_t FloatToSample(float x, int bits) noexcept {
    const double full = std::ldexp(1.0, bits - 1);
    // NaN must go first: it would pass both limits below, and converting it to an integer is
    // undefined.
    if (std::isnan(x)) return 0;
    double v = std::round(static_cast<double>(x) * full); // half away from zero
    // At 16 bits, 1.0 gives 32768 and is held at 32767, while -1.0 gives -32768, which fits.
    if (v > full - 1) v = full - 1;
    if (v < -full) v = -full;
    return static_cast<int32_t>(v);
}

} // namespace Flac
