#pragma once
// The command line of the editor: `clipmere [PROJECT] [-install] [-d2d|-dx9|-gdi|-gpu]`.
// Switches are the arguments beginning with "-", matched in any case; the project is the first
// argument when it names an existing regular file (absolute or relative path).
//
// UI thread only; the entry point records the arguments before anything reads them.
#include <string>
#include <vector>

// Records the arguments, argument 0 being the program as started.
void SetCommandLine(std::vector<std::wstring> arguments);
[[nodiscard]] const std::vector<std::wstring>& CommandLine() noexcept;

// The 1-based index of the first argument that, lower-cased, is exactly "-" + word (word in
// lower case); 0 when none.
[[nodiscard]] int FindSwitch(const std::wstring& word);
[[nodiscard]] int FindSwitchIn(const std::vector<std::wstring>& arguments,
                               const std::wstring& word);

// Argument 1 when it is not a switch and names an existing regular file; else empty.
[[nodiscard]] std::wstring ProjectArgument();

// The canvas switches, applied to Qt before the application object exists:
// -d2d software OpenGL, -gpu desktop OpenGL for any OpenGL surface; -gdi keeps the raster
// painter (the default here); -dx9 has no counterpart and is accepted without effect.
struct CanvasChoice {
    bool softwareOpenGL = false;
    bool desktopOpenGL = false;
};
[[nodiscard]] CanvasChoice ChooseCanvas(bool softwareDirectX);
void ApplyCanvas(const CanvasChoice& choice);
