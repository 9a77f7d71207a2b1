#pragma once
// The choices of a fuse to a video file as the "Video Settings" dialog keeps them: per output
// format (the writer's format name) under the branch "Video Settings", with the dialog's
// quick presets and lists. ReadVideoSettings gives what the dialog shows when it opens (the
// stored choices, or its defaults where none are stored) without a window, so that a fuse
// made without the dialog (the command-line tools) writes what the editor would.
#include <string>

namespace Bvid {
class VideoFile;
}

// One quick preset: the picture height, video kbps, frames per second, sampling rate, channels
// and audio kbps it sets.
struct VideoPreset {
    const char* text;
    int height, videoKbps, fps, rate, channels, audioKbps;
};
inline constexpr int kVideoPresetCount = 12;
extern const VideoPreset kVideoPresets[kVideoPresetCount];
// The preset the dialog selects when none is stored (an index of kVideoPresets).
inline constexpr int kDefaultVideoPreset = 1;

// The resolution items ("Custom" first; the others name their size as "(W x H").
inline constexpr int kVideoResolutionCount = 12;
extern const char* const kVideoResolutions[kVideoResolutionCount];
// The item the resolution list starts at, and the one taken for a stored text it lacks.
inline constexpr int kDefaultVideoResolution = 6;
inline constexpr int kFallbackVideoResolution = 3;

// The aspect handling items, in the order of RenderStream's fits (stretch, letterbox, crop).
extern const char* const kVideoAspectChoices[3];

// Sampling rates and audio bit rates (kbps) the dialog offers when the writer takes them.
inline constexpr int kVideoSettingRates[] = {22050, 32000, 44100, 48000, 88000, 96000};
inline constexpr int kVideoSettingAudioKbps[] = {64,  96,  128, 160, 192, 256,
                                                 320, 384, 440, 512, 640, 768};

// The sampling rate and audio bit rate (kbps) a fuse with sound takes when no item is chosen.
inline constexpr int kVideoFallbackRate = 44100;
inline constexpr int kVideoFallbackAudioKbps = 128;

// The size of a resolution item, read with "%*[^(](%d x %d"; false when it names none.
bool VideoResolutionSize(const char* text, int& width, int& height);

struct VideoSettingsChoice {
    int width = 640, height = 360;
    double frameRate = 30;
    int videoBitRate = 10'000'000; // bits per second
    int channels = 2;              // 0: no sound
    int audioRate = 44100;
    int audioBitRate = 192'000; // bits per second
    int fit = 0;                // RenderStream::Fit: 0 stretch, 1 letterbox, 2 crop
};

// What the dialog for `writer` shows when it opens and hands the fuse on OK: the stored values
// of the writer's format, the dialog's defaults for those not stored, a stored preset applied
// over them, channel counts, rates and bit rates limited to those the writer accepts (probed
// on a copy of its format).
[[nodiscard]] VideoSettingsChoice ReadVideoSettings(Bvid::VideoFile& writer);
