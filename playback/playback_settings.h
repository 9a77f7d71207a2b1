#pragma once
// How the editor previews a project: frame rate and picture height of the video preview,
// where the video screen sits, how large still images are loaded, whether slow frames may be
// skipped, and which sound device plays. One process-wide record, filled with the defaults
// at start, loaded once when the main window is built, changed by the playback dialog and by
// the video window, and read by the renderers when they are created (a running playback keeps
// the values it started with). Written on the UI thread only.
#include "playback/deviceio.h"

#include <memory>
#include <string>

// Values of the "Screen" setting: where the video screen shows (also the playback dialog's
// list index).
enum ScreenMode : int { ScreenIntegrated = 0, ScreenWindow = 1, ScreenToolbar = 2 };

struct PlaybackSettings {
    int frameRate = 30;                // "Frame rate": frames per second of the preview
    int resolutionHeight = 270;        // "Resolution height": preview picture height
    int screenMode = ScreenIntegrated; // "Screen" (a ScreenMode)
    int imageHeight = 1080;            // "Image height": stills taller than this are scaled down;
                                       // 0 or less keeps their full size
    bool lazy = true;                  // "Lazy": slow frames may be skipped or left blank
    std::wstring audioDevice;          // "Audio device": display name; empty means the first listed
};

[[nodiscard]] PlaybackSettings& Playback() noexcept;

// Reads the branch "Playback". Missing values keep what the record holds; a stored frame
// rate or height of 0 or less is refused and the record's value kept.
void LoadPlaybackSettings();
// Writes all six values.
void SavePlaybackSettings();
// Writes only "Screen" (the video window does when it is destroyed).
void SavePlaybackScreenMode();

// Switches the process to plain devices, lists the outputs and clones the one named by
// "Audio device", or the first when that one is gone or none is stored. Null when nothing is
// listed or anything fails; the setting itself is left as it is. With no device stored, the
// default output (the list's first) is listed only the first time.
[[nodiscard]] std::unique_ptr<DeviceIO> OpenPlaybackDevice() noexcept;
