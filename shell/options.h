#pragma once
// The program's own options: the settings keys of the branches "Options", "Folders" and
// "File History" with their defaults, the options read before any window exists, the timeline
// grid with SnapToGrid, and the 64-bit values (ticks, seconds since 1970) that the store keeps
// as integers when they fit 32 bits and as decimal text otherwise.
//
// UI thread only.
#include "audiofile/settings.h"
#include "project/ticks.h"

#include <cstdint>
#include <string>

namespace Opt {
inline constexpr const wchar_t* Branch = L"Options";
inline constexpr const wchar_t* FoldersBranch = L"Folders";
inline constexpr const wchar_t* HistoryBranch = L"File History";

inline constexpr const wchar_t* FPUXIgnore = L"FPUXIgnore";
inline constexpr const wchar_t* DirectXSoftware = L"DirectXSoftware";
inline constexpr const wchar_t* QTDecoder = L"QTDecoder";
inline constexpr const wchar_t* LibavPath = L"LibavPath";
inline constexpr const wchar_t* Style = L"Style";
inline constexpr const wchar_t* AudioEditor = L"AudioEditor";
inline constexpr const wchar_t* Usage = L"Usage";
inline constexpr const wchar_t* Installed = L"Installed";
inline constexpr const wchar_t* UpdateCheck = L"UpdateCheck";
inline constexpr const wchar_t* UpdateServer = L"UpdateServer";
inline constexpr const wchar_t* MenuSectionDetail = L"MenuSectionDetail";
inline constexpr const wchar_t* MenuViewFollowPlayback = L"MenuViewFollowPlayback";
inline constexpr const wchar_t* MainWindowLocation = L"MainWindowLocation";
inline constexpr const wchar_t* MainWindowState = L"MainWindowState";
inline constexpr const wchar_t* GridVisible = L"GridVisible";
inline constexpr const wchar_t* GridSnap = L"GridSnap";
inline constexpr const wchar_t* GridSpacing = L"GridSpacing";
inline constexpr const wchar_t* GridDivisions = L"GridDivisions";
inline constexpr const wchar_t* GridOffset = L"GridOffset";
inline constexpr const wchar_t* MenuEffectBar = L"MenuEffectBar";
inline constexpr const wchar_t* DefaultAnchor = L"DefaultAnchor";
inline constexpr const wchar_t* DefaultCurve = L"DefaultCurve";

// The update server's base address when "UpdateServer" is not set.
inline constexpr const wchar_t* DefaultUpdateServer = L"https://clipmere.org";
} // namespace Opt

// A 64-bit value: stored as an integer when it fits 32 bits, else as decimal text. Reads
// accept both; anything else gives the default.
[[nodiscard]] int64_t ReadInt64(BXRegistry& store, const std::wstring& name, int64_t def);
void WriteInt64(BXRegistry& store, const std::wstring& name, int64_t value);

// The timeline grid, beside the timeline.
struct GridSettings {
    bool visible = false;
    bool snap = false;
    Ticks spacing = 10'000'000;
    int divisions = 1; // at least 1
    Ticks offset = 0;
};
[[nodiscard]] GridSettings& Grid() noexcept;
// Set while the timeline shows its snap marker (a dragged time sits on a section edge): the
// grid then leaves times alone.
extern bool SnapMarkerVisible;
void LoadGridSettings(BXRegistry& options);
// Every grid key (the grid command); the destructor writes only "GridSnap".
void SaveGridSettings(BXRegistry& options);

// The time rounded to the nearest grid line after the offset (halves up) when snapping is on;
// times at or before the offset and any time while the snap marker shows stay as they are.
[[nodiscard]] Ticks SnapToGrid(Ticks t) noexcept;

// Options applied before the first window: math errors, the software canvas, the QuickTime
// order and the FFmpeg folder.
void LoadStartupOptions();
// Floating-point invalid-operation and divide-by-zero traps: masked (the Linux default) or
// not. Nothing in the program turns traps on; masking is kept so a library that unmasks them
// cannot bring the editor down.
void MaskMathErrors(bool mask) noexcept;

// The software rendering choice ("DirectXSoftware", also the "-d2d" switch).
extern bool SoftwareDirectX;
// Whether video files try the QuickTime reader first ("QTDecoder") is the video opener's own
// flag, QuickTimeFirst() in backends/videoopener.h: the options dialog changes that one, so a
// change applies to the next open.
