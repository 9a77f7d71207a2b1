#pragma once
// Modal message boxes, centred on the active window. UI thread only.
#include <string>

// An error box with the text and OK; returns when the user closes it.
void ShowError(const std::wstring& text);
