#pragma once
// The audio library's process-wide settings, kept in the settings branch "BXP\File\Brevix*".
// They are loaded once when the built-in module is made and read by the codecs (dither for
// 8-bit output, the ACM end flag) and the media readers (decoder switches, avoided extensions).
// Loaded and saved on the UI thread; the codecs only read them.
#include <string>

struct AudioLibrarySettings {
    bool directShowDecoders = true;                  // "DirectShow Decoders"
    bool mediaFoundationDecoders = true;             // "Media Foundation Decoders"
    bool mfMetadataBug = true;                       // "MF Metadata Bug" (read only, never written)
    std::wstring systemAvoid = DefaultSystemAvoid(); // "System Avoid"
    bool mp3JointStereo = false;                     // "MP3JointStereo"
    bool mp3VeryHighQuality = false;                 // "MP3VeryHighQuality"
    int dither = 0;          // "Dither": non-zero adds dither to 8-bit output
    bool acmFlagEnd = false; // "ACMFlagEnd": end every final ACM conversion

    static std::wstring DefaultSystemAvoid() {
        return L".ogg .wma .wmv .tmp .flac .vox .mov .raw .snd .ulaw .opus";
    }
};

// The settings branch of the library.
inline constexpr const wchar_t* AudioLibraryBranch = L"BXP\\File\\Brevix*";

// The process-wide values (defaults until loaded).
AudioLibrarySettings& LibrarySettings() noexcept;
// Reads the eight values with their defaults.
void LoadAudioLibrarySettings();
// Writes back all but "MF Metadata Bug": bools as "0"/"1", "Dither" as an integer, "System
// Avoid" as text. False when the store could not be saved.
bool SaveAudioLibrarySettings();
// The "System Avoid" text (empty when unset).
std::wstring SystemAvoidExtensions();
