/*
 * Turns the settings stored for a video writer into one set of picture and sound values. The
 * stored texts are matched against lists built the way a dialog's drop-downs would be, so a value
 * counts only if the list holds it; otherwise a fallback is selected. Channel counts, sampling
 * rates and audio bit rates enter their lists only when a clone of the writer's format accepts
 * them. The order matters: the channel count decides which rates are offered, and a preset is
 * applied last, over the values read before it.
 */
#include "playback/video_settings.h"

#include "audiofile/settings.h"
#include "audiofile/video.h"
#include "project/channelmap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

// The heights must also occur as "x <height>" in a text of kVideoResolutions, because a preset
// finds its resolution by that text.
const VideoPreset kVideoPresets[kVideoPresetCount] = {
    {"YouTube 360p, Stereo", 360, 1000, 30, 48000, 2, 128},
    {"YouTube 720p, Stereo", 720, 5000, 30, 48000, 2, 384},
    {"YouTube 1080p, Stereo", 1080, 8000, 30, 48000, 2, 384},
    {"Vimeo 360p, Stereo", 360, 3000, 30, 48000, 2, 320},
    {"Vimeo 720p, Stereo", 720, 7000, 30, 48000, 2, 320},
    {"Vimeo 1080p, Stereo", 1080, 15000, 30, 48000, 2, 320},
    {"HD 720p, Stereo", 720, 20000, 60, 48000, 2, 384},
    {"HD 720p, 5.1", 720, 20000, 60, 48000, 6, 384},
    {"HD 1080p, Stereo", 1080, 50000, 60, 48000, 2, 384},
    {"HD 1080p, 5.1", 1080, 50000, 60, 48000, 6, 384},
    {"HD 1080p, 7.1", 1080, 50000, 60, 48000, 8, 768},
    {"HD 1080p, 7.1, 96 kHz", 1080, 50000, 60, 96000, 8, 1536},
};

// These texts are data as well as labels: the stored resolution is compared with them whole, and
// the size is parsed out of them. Entry 0 has no size and stands for the custom width and height.
// Order counts too, since a search by part of the text takes the first hit.
const char* const kVideoResolutions[kVideoResolutionCount] = {"Custom",
                                                              "UHD (3840 x 2160p, 16:9)",
                                                              "DCI 4K (4096 x 2160, 19:10)",
                                                              "HD (1920 x 1080p 16:9)",
                                                              "Vertical HD (1080 x 1920, 9:16)",
                                                              "720p (1280 x 720, 16:9)",
                                                              "540p (960 x 540, 16:9)",
                                                              "360p (640 x 360, 16:9)",
                                                              "270p (480 x 270, 16:9)",
                                                              "600 (800 x 600, 4:3)",
                                                              "480 (640 x 480, 4:3)",
                                                              "240 (320 x 240, 4:3)"};

// The index into this list is what ReadVideoSettings returns as `fit`: 0 stretches, 1 letterboxes,
// 2 crops.
const char* const kVideoAspectChoices[3] = {"Off (stretch)", "Letterbox", "Crop"};

bool VideoResolutionSize(const char* text, int& width, int& height) {
    int w = 0, h = 0;
    // Skips at least one character up to the bracket, then reads two numbers: "HD (1920 x 1080p
    // 16:9)" gives 1920 and 1080, and the rest is ignored. "Custom" has no bracket and fails,
    // leaving width and height untouched.
    if (!text || std::sscanf(text, "%*[^(](%d x %d", &w, &h) != 2) return false;
    width = w;
    height = h;
    return true;
}

namespace {

// A drop-down list as the dialog fills it: item texts with their tags and the selection.
struct Choices {
    // Parallel to `tags`: Add appends to both, so one index serves the two.
    std::vector<std::wstring> texts;
    std::vector<int> tags;
    // -1 means nothing is selected. A Select call that finds nothing leaves this as it was, which
    // callers rely on to keep an earlier choice.
    int current = -1;

    void Add(const std::wstring& text, int tag) {
        texts.push_back(text);
        tags.push_back(tag);
    }
    bool SelectText(const std::wstring& text) {
        const auto at = std::find(texts.begin(), texts.end(), text);
        if (at == texts.end()) return false;
        current = static_cast<int>(at - texts.begin());
        return true;
    }
    bool SelectTag(int tag) {
        const auto at = std::find(tags.begin(), tags.end(), tag);
        if (at == tags.end()) return false;
        current = static_cast<int>(at - tags.begin());
        return true;
    }
    // The first item whose text contains `part`.
    bool SelectContaining(const std::wstring& part) {
        for (size_t i = 0; i < texts.size(); ++i)
            if (texts[i].find(part) != std::wstring::npos) {
                current = static_cast<int>(i);
                return true;
            }
        return false;
    }
    // Gives 0 when nothing is selected, which is also a real tag in some lists; where the
    // difference matters, callers test `current`.
    [[nodiscard]] int Tag() const { return current >= 0 ? tags[size_t(current)] : 0; }
    [[nodiscard]] std::wstring Text() const {
        return current >= 0 ? texts[size_t(current)] : std::wstring();
    }
    [[nodiscard]] int Count() const { return static_cast<int>(texts.size()); }
};

// Widens char by char without decoding, which suits the plain ASCII texts of the tables. `text`
// must not be null.
std::wstring Wide(const char* text) {
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

// The sampling rates and audio bit rates offered for `channels`, each selected as stored.
void FillAudioChoices(BXRegistry& store, Bvid::Format* probe, int channels, Choices& rates,
                      Choices& kbps) {
    // Emptied first because a preset makes this run a second time on the same lists. Without sound
    // both stay empty with no selection.
    rates = {};
    kbps = {};
    if (channels <= 0) return;
    // A rate is offered when the probe takes it and it suits the channel count: up to 48000 Hz for
    // mono and stereo, from 44100 Hz for more channels. So 96000 Hz can appear for 7.1 but not for
    // stereo.
    for (int r : kVideoSettingRates)
        if (probe && probe->SetAudioRate(r) == 0 &&
            ((channels <= 2 && r < 48001) || (channels > 2 && r > 44099)))
            rates.Add(std::to_wstring(r) + L" Hz", r);
    if (!rates.SelectText(store.ReadString(L"Sampling rate", L"44100 Hz")))
        rates.current = rates.Count() > 0 ? 0 : -1;
    for (int k : kVideoSettingAudioKbps)
        if (probe && probe->SetAudioBitRate(k * 1000) == 0 &&
            ((channels <= 2 && k <= 384) || (channels > 2 && k >= 128)))
            kbps.Add(std::to_wstring(k) + L" kbps", k);
    // Falls back to the second entry, to the only one if there is just one, and to -1 if the list
    // is empty.
    if (!kbps.SelectText(store.ReadString(L"Audio bitrate", L"192 kbps")))
        kbps.current = kbps.Count() > 1 ? 1 : kbps.Count() - 1;
}

} // namespace

VideoSettingsChoice ReadVideoSettings(Bvid::VideoFile& writer) {
    VideoSettingsChoice choice;
    Bvid::Format* format = writer.Format();
    // The trial settings below go to this clone, not to the writer's own format. It is null when
    // the writer has no format, and then no channel count but "None" is offered.
    Bbase::Owned<Bvid::Format> probe(format ? format->Clone() : nullptr);
    std::wstring name;
    if (format && format->Name()) name = format->Name();
    BXRegistry store(L"Video Settings", name);

    const int customWidth = std::clamp(store.ReadInteger(L"Width", 1920), 10, 10000);
    const int customHeight = std::clamp(store.ReadInteger(L"Height", 1080), 10, 10000);
    Choices resolution;
    for (int i = 0; i < kVideoResolutionCount; ++i)
        resolution.Add(Wide(kVideoResolutions[i]), i);
    // Selected before the read so that its text can serve as the default when nothing is stored; a
    // stored text that matches no entry takes the other fallback.
    resolution.current = kDefaultVideoResolution;
    if (!resolution.SelectText(store.ReadString(L"Resolution", resolution.Text())))
        resolution.current = kFallbackVideoResolution;
    Choices aspect;
    for (int i = 0; i < 3; ++i)
        aspect.Add(Wide(kVideoAspectChoices[i]), i);
    aspect.current = 0;
    if (!aspect.SelectText(store.ReadString(L"Aspect ratio", aspect.Text()))) aspect.current = 0;
    // The spin boxes keep three decimals of the frame rate and whole kbps, within their ranges.
    double fps = std::round(store.ReadFloat(L"Frame rate", 30) * 1000) / 1000;
    // Must come before the clamp, which would let a NaN through.
    if (!std::isfinite(fps)) fps = 30;
    fps = std::clamp(fps, 5.0, 60.0);
    double storedKbps = store.ReadFloat(L"Video bitrate", 10000);
    if (!std::isfinite(storedKbps)) storedKbps = 10000;
    // Limited in floating point first, since converting a double outside the range of int is
    // undefined. The upper limit of 100000 kbps also keeps the later multiplication by 1000 within
    // int.
    int videoKbps = static_cast<int>(std::clamp(storedKbps, -2e9, 2e9));
    videoKbps = std::clamp(videoKbps, 10, 100000);

    Choices channels;
    // Added without asking the probe, so the list is never empty and its last index is valid.
    channels.Add(L"None", 0);
    const std::pair<const wchar_t*, int> counts[] = {
        {L"Mono", 1}, {L"Stereo", 2}, {L"3.1", 4}, {L"5.1", 6}, {L"7.1", 8}};
    for (const auto& [text, n] : counts)
        if (probe && probe->SetChannelMask(LowBitMask(n)) == 0) channels.Add(text, n);
    // A stored count this writer does not offer (another writer's, or a damaged text) falls back
    // to stereo, or the most the writer offers: never silently to no sound.
    if (!channels.SelectText(store.ReadString(L"Channels", L"Stereo")) &&
        !channels.SelectText(L"Stereo"))
        channels.current = static_cast<int>(channels.texts.size()) - 1;
    Choices rates, kbps;
    FillAudioChoices(store, probe.get(), channels.Tag(), rates, kbps);

    // A stored preset (or, with none stored, the default one) sets the values it carries.
    Choices preset;
    preset.Add(L"Custom...", 0);
    for (int i = 0; i < kVideoPresetCount; ++i)
        preset.Add(Wide(kVideoPresets[i].text), i + 1);
    // Entry 0 is "Custom...", so preset i sits at i + 1, and the table is read at `current - 1`
    // below.
    preset.current = kDefaultVideoPreset + 1;
    if (!preset.SelectText(store.ReadString(L"Preset", preset.Text()))) preset.current = 0;
    if (preset.current >= 1) {
        const VideoPreset& p = kVideoPresets[preset.current - 1];
        // For 1080 this finds "HD (1920 x 1080p 16:9)"; the vertical entry reads "1080 x 1920" and
        // does not match.
        resolution.SelectContaining(L"x " + std::to_wstring(p.height));
        videoKbps = std::clamp(p.videoKbps, 10, 100000);
        fps = std::clamp(double(p.fps), 5.0, 60.0);
        // A count the writer does not offer becomes the last one listed. The rates must then be
        // filled again, as they depend on the count.
        if (!channels.SelectTag(p.channels)) channels.current = channels.Count() - 1;
        FillAudioChoices(store, probe.get(), channels.Tag(), rates, kbps);
        // If 7.1 at 96 kHz had to fall back to stereo, 96000 is not listed and 48000 is tried; if
        // that is missing too, the selection made by FillAudioChoices stays. The 1536 kbps
        // likewise exceeds the stereo limit of 384, so the last bit rate offered is taken.
        if (!rates.SelectContaining(std::to_wstring(p.rate))) rates.SelectContaining(L"48000");
        if (!kbps.SelectContaining(std::to_wstring(p.audioKbps))) kbps.current = kbps.Count() - 1;
    }

    if (resolution.current == 0) {
        choice.width = customWidth;
        choice.height = customHeight;
    } else {
        const std::wstring text = resolution.Text();
        // Narrowing each character loses nothing here, because the text comes from the ASCII
        // table.
        const std::string narrow(text.begin(), text.end());
        VideoResolutionSize(narrow.c_str(), choice.width, choice.height);
    }
    choice.frameRate = fps;
    choice.videoBitRate = videoKbps * 1000;
    choice.channels = channels.Tag();
    // With no sound the lists are empty, so the rate and bit rate come from the fallback constants
    // while `channels` is 0.
    choice.audioRate = rates.current >= 0 ? rates.Tag() : kVideoFallbackRate;
    choice.audioBitRate = (kbps.current >= 0 ? kbps.Tag() : kVideoFallbackAudioKbps) * 1000;
    choice.fit = aspect.current;
    return choice;
}
