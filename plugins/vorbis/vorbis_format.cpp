/*
 * Holds the settings of one Ogg format and builds the list of formats the encoder accepts. A
 * setter checks its value first and leaves the format as it was when it refuses. Bit rate and
 * quality are tied: the list takes both from a trial set-up, while a bit rate given directly
 * cancels the quality, and VorbisFile::Create looks at the quality to decide which one counts.
 */
#include "plugins/vorbis/vorbis_plugin.h"

#include "platform/base/numtext.h"

#include <algorithm>
#include <new>

namespace Vorbis {

int VorbisFormat::SetChannels(int count) {
    if (count != 1 && count != 2) return Berr::NotSupported;
    channels = count;
    return 0;
}

int VorbisFormat::SetRate(int samplesPerSecond) {
    if (std::find(OfferedRates.begin(), OfferedRates.end(), samplesPerSecond) == OfferedRates.end())
        return Berr::NotSupported;
    rate = samplesPerSecond;
    return 0;
}

int VorbisFormat::SetBitsPerSecond(int bits) {
    if (bits <= 100 || bits > 512000) return Berr::NotSupported;
    bitrate = bits;
    // Left in place, a quality would make Create replace this bit rate with the nominal one of
    // that quality.
    quality = NoQuality;
    return 0;
}

// Quality is not compared: two formats that reach the same bit rate by different means are equal.
bool VorbisFormat::Equals(const Bap::Format* other) const {
    return other && other->Name() == OggName && other->BitsPerSecond() == bitrate &&
           other->Channels() == channels && other->Rate() == rate;
}

Bap::Format* VorbisFormat::Clone() const {
    auto* copy = new (std::nothrow) VorbisFormat();
    if (!copy) return nullptr;
    copy->channels = channels;
    copy->rate = rate;
    copy->bitrate = bitrate;
    copy->quality = quality;
    copy->flags_ = flags_;
    return copy;
}

const wchar_t* VorbisFormat::Description() const {
    // Adding 500 rounds to the nearest kbps: 127600 shows as 128, 127400 as 127.
    std::wstring text = L"Vorbis, " + NumText::WFormat(int64_t{rate}) + L"Hz, " +
                        NumText::WFormat(int64_t{(int64_t{bitrate} + 500) / 1000}) + L"kbps";
    if (quality > NoQuality) text += L" (" + NumText::WFormatFixed(quality, 1) + L"q)";
    text += L", " + (channels == 1 ? std::wstring(L"mono")
                     : channels == 2 || channels == 0
                         ? std::wstring(L"stereo")
                         : NumText::WFormat(int64_t{channels}) + L" channel");
    // The pointer returned holds until the next call on this format, which replaces the text.
    description_ = std::move(text);
    return description_.c_str();
}

VorbisList::VorbisList(const Api& api) {
    int n = 0;
    for (int rate : OfferedRates) {
        for (int channels : {2, 1}) {
            for (int k = 0; k < 12; ++k) {
                // Runs from 1.0 at k = 0 down to -0.1 at k = 11; the preferred k = 6 is 0.4.
                const float quality = static_cast<float>(10 - k) * 0.1f;
                // A trial set-up tells whether the encoder takes this combination, and at
                // which nominal bit rate.
                vorbis_info info;
                api.vorbis_info_init(&info);
                const int bitrate = api.vorbis_encode_init_vbr(&info, channels, rate, quality) == 0
                                        ? static_cast<int>(info.bitrate_nominal)
                                        : 0;
                api.vorbis_info_clear(&info);
                if (bitrate <= 0) continue;
                // n advances just for accepted combinations, so the entries have no gaps and Item
                // can check against count.
                VorbisFormat& format = formats_[static_cast<size_t>(n++)];
                format.channels = channels;
                format.rate = rate;
                format.quality = quality;
                format.bitrate = bitrate;
                const bool preferred = rate == 44100 && k == 6;
                format.SetFlags(FormatBaseFlags | (preferred ? PreferredFlag : 0));
            }
        }
    }
    count = n;
}

Bap::Format* VorbisList::Item(int index) const {
    if (index < 0 || index >= count) return nullptr;
    // The entry stays the list's own and goes away with it.
    return &formats_[static_cast<size_t>(index)];
}

} // namespace Vorbis
