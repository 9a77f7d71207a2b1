#pragma once
// What both recorder windows share about their target file: the read-only "save as" field
// (what opens its save dialog, the base name kept from the dialog's choice), the name of a new
// recording, the overwrite question and the look of the frame around the Record button.
// UI thread only.
#include <QEvent>
#include <QKeyEvent>
#include <QString>

#include <string>

class QWidget;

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

// The user's folder of the given SpecialFolder code followed by `name` ("Capture"), or `name`
// alone when the folder is unknown.
[[nodiscard]] std::wstring DefaultRecordingBase(int specialFolder, const wchar_t* name);
// The base path, the date and time " yyyy-MM-dd hh;mm;ss" when `autoName`, and the type's
// text (".MP4") in lower case.
[[nodiscard]] std::wstring NewRecordingPath(const std::wstring& base, bool autoName,
                                            const QString& typeText);
// The last component of a path.
[[nodiscard]] std::wstring RecordingFileName(const std::wstring& path);
[[nodiscard]] bool RecordingExists(const std::wstring& path);
// Removes a file; a missing one is no failure.
void RemoveRecording(const std::wstring& path);
// True when the path is free, or the user agrees to overwrite it ("File ... already exists.
// Overwrite the file?").
[[nodiscard]] bool MayWriteRecording(const std::wstring& path);
// The style sheet of the red frame named "Rectangle" around the Record button: a border while
// idle, filled while recording.
[[nodiscard]] QString RecordFrameStyle(bool recording);
