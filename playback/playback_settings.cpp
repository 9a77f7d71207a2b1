#include "playback/playback_settings.h"

#include "audiofile/settings.h"

namespace {

const wchar_t* const kBranch = L"Playback";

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
        DeviceList list;
        ListAudioDevices(list, 1, 1);
        std::unique_ptr<DeviceIO> chosen;
        if (!list.empty()) {
            const std::wstring& wanted = Playback().audioDevice;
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
