/*
 * Keeps one set of audio library settings for the whole process and moves it between memory and
 * the registry branch AudioLibraryBranch. Loading and saving both work on the object that
 * LibrarySettings returns, so a change made through that reference is what the next save writes.
 */
#include "audiofile/options.h"

#include "audiofile/settings.h"

AudioLibrarySettings& LibrarySettings() noexcept {
    // Created on the first call, so it is ready even for code that runs during static
    // initialization.
    static AudioLibrarySettings settings;
    return settings;
}

void LoadAudioLibrarySettings() {
    BXRegistry reg(AudioLibraryBranch);
    // A fresh object supplies the fallback values, so a reload does not depend on what the
    // settings held before.
    AudioLibrarySettings defaults;
    AudioLibrarySettings& s = LibrarySettings();
    s.directShowDecoders = reg.ReadBool(L"DirectShow Decoders", defaults.directShowDecoders);
    s.mediaFoundationDecoders =
        reg.ReadBool(L"Media Foundation Decoders", defaults.mediaFoundationDecoders);
    s.mfMetadataBug = reg.ReadBool(L"MF Metadata Bug", defaults.mfMetadataBug);
    s.systemAvoid = reg.ReadString(L"System Avoid", defaults.systemAvoid);
    s.mp3JointStereo = reg.ReadBool(L"MP3JointStereo", defaults.mp3JointStereo);
    s.mp3VeryHighQuality = reg.ReadBool(L"MP3VeryHighQuality", defaults.mp3VeryHighQuality);
    s.dither = reg.ReadInteger(L"Dither", defaults.dither);
    s.acmFlagEnd = reg.ReadBool(L"ACMFlagEnd", defaults.acmFlagEnd);
}

bool SaveAudioLibrarySettings() {
    const AudioLibrarySettings& s = LibrarySettings();
    // Switches are stored as the strings "1" and "0", while Dither is written as an integer.
    auto flag = [](bool v) { return std::wstring(v ? L"1" : L"0"); };
    BXRegistry reg(AudioLibraryBranch);
    reg.WriteString(L"DirectShow Decoders", flag(s.directShowDecoders));
    reg.WriteString(L"Media Foundation Decoders", flag(s.mediaFoundationDecoders));
    reg.WriteString(L"System Avoid", s.systemAvoid);
    reg.WriteString(L"MP3JointStereo", flag(s.mp3JointStereo));
    reg.WriteString(L"MP3VeryHighQuality", flag(s.mp3VeryHighQuality));
    reg.WriteInteger(L"Dither", s.dither);
    reg.WriteString(L"ACMFlagEnd", flag(s.acmFlagEnd));
    return reg.Close();
}

std::wstring SystemAvoidExtensions() {
    return LibrarySettings().systemAvoid;
}
