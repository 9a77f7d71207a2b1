#include "playback/playback_settings.h"

#include "audiofile/settings.h"

#include <mutex>

namespace {

const wchar_t* const kBranch = L"Playback";

// The system's default output as the last listing named it. Listing the outputs loads the sound
// library's whole configuration and its plug-ins each time, which can take seconds on a busy
// machine, and the window waits for a player that is still listing when Stop follows Play. The
// default output is always there whatever else comes and goes, so it is listed once; a device
// chosen by name is looked up afresh every time.
std::mutex g_defaultOutputMutex;
std::unique_ptr<DeviceIO> g_defaultOutput;

} // namespace

PlaybackSettings& Playback() noexcept {
    static PlaybackSettings settings;
    return settings;
}

void LoadPlaybackSettings() {
    PlaybackSettings& s = Playback();
    BXRegistry reg(kBranch);
    // A rate or height of 0 or less would divide by zero or make an empty picture later on:
    // such a stored value is refused.
    const int rate = reg.ReadInteger(L"Frame rate", s.frameRate);
    if (rate > 0) s.frameRate = rate;
    const int height = reg.ReadInteger(L"Resolution height", s.resolutionHeight);
    if (height > 0) s.resolutionHeight = height;
    s.audioDevice = reg.ReadString(L"Audio device", L"");
    s.screenMode = reg.ReadInteger(L"Screen", s.screenMode);
    s.imageHeight = reg.ReadInteger(L"Image height", s.imageHeight);
    s.lazy = reg.ReadBool(L"Lazy", s.lazy);
}

void SavePlaybackSettings() {
    const PlaybackSettings& s = Playback();
    BXRegistry reg(kBranch);
    reg.WriteInteger(L"Frame rate", s.frameRate);
    reg.WriteInteger(L"Resolution height", s.resolutionHeight);
    reg.WriteString(L"Audio device", s.audioDevice);
    reg.WriteInteger(L"Screen", s.screenMode);
    reg.WriteInteger(L"Image height", s.imageHeight);
    reg.WriteBool(L"Lazy", s.lazy);
}

void SavePlaybackScreenMode() {
    BXRegistry reg(kBranch);
    reg.WriteInteger(L"Screen", Playback().screenMode);
}

std::unique_ptr<DeviceIO> OpenPlaybackDevice() noexcept {
    try {
        // Playback always runs on plain devices.
        SelectAudioApi(DeviceIO::kDirectSound);
        const std::wstring wanted = Playback().audioDevice;
        if (wanted.empty()) {
            std::lock_guard lock(g_defaultOutputMutex);
            if (g_defaultOutput) return g_defaultOutput->Clone();
        }
        DeviceList list;
        ListAudioDevices(list, 1, 1);
        std::unique_ptr<DeviceIO> chosen;
        if (!list.empty()) {
            {
                // The first is the default output.
                std::lock_guard lock(g_defaultOutputMutex);
                g_defaultOutput = list.front()->Clone();
            }
            DeviceIO* match = list.front().get();
            if (!wanted.empty()) {
                for (const auto& d : list) {
                    if (d->Name() == wanted) {
                        match = d.get();
                        break;
                    }
                }
            }
            chosen = match->Clone();
        }
        ClearAudioDeviceList(list);
        return chosen;
    } catch (...) {
        return nullptr;
    }
}
