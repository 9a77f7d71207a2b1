#pragma once
// The read-only "save as" field both recorder windows share: what opens its save dialog, and the
// base name kept from the dialog's choice. UI thread only.
#include <QEvent>
#include <QKeyEvent>

#include <string>

// A click, or Enter or Space on the field (so the keyboard reaches the save dialog too).
inline bool OpensSaveDialog(const QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) return true;
    if (event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
}

// The chosen path without its extension: the recording's type adds its own.
inline std::wstring RecordingBase(std::wstring path) {
    const size_t slash = path.find_last_of(L'/');
    const size_t dot = path.find_last_of(L'.');
    if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash + 1))
        path.erase(dot);
    return path;
}
