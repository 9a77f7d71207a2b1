#pragma once
// What the recorder windows ask of the program around them: playback from the marker and its
// end, adding finished recordings to the project, and hiding the program's windows while the
// screen is recorded. The shell installs its host once; until then a quiet one does nothing.
//
// UI thread only.
#include <string>
#include <vector>

class RecorderHost {
public:
    virtual ~RecorderHost();

    // Starts playback from the edit marker / stops it (the audio recorder's synchronisation).
    virtual void PlayFromMarker() {}
    virtual void StopPlayback() {}
    // Adds the files to the project as new sections.
    virtual void AddMediaFiles(const std::vector<std::wstring>& /*files*/) {}
    // Shows or hides the main window (the screen recorder's "Hide" setting).
    virtual void SetMainWindowVisible(bool /*visible*/) {}
    // Shows or hides the separate video window (shown again as its screen mode allows).
    virtual void SetVideoFormVisible(bool /*visible*/) {}
};

// Installs the host (not owned; null restores the quiet one).
void SetRecorderHost(RecorderHost* host) noexcept;
[[nodiscard]] RecorderHost& GetRecorderHost() noexcept;
