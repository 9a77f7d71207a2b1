/*
 * Makes recording file names and checks or removes the files behind them. A base path gets its
 * time stamp and extension from NewRecordingPath, and MayWriteRecording then decides whether that
 * target may be used. The file checks take an error code, so file system errors do not throw.
 */
#include "playback/ui/recorder_folder.h"

#include "platform/base/text.h"
#include "platform/core/paths.h"
#include "platform/ui/msgbox.h"

#include <QDateTime>

#include <filesystem>

std::wstring DefaultRecordingBase(int specialFolder, const wchar_t* name) {
    try {
        return GetSpecialFolder(specialFolder) + name;
    } catch (...) {
        return name;
    }
}

// Without autoName, "Capture" and ".MP4" give "Capture.mp4" every time. With it, two names made
// within the same second are still equal.
std::wstring NewRecordingPath(const std::wstring& base, bool autoName, const QString& typeText) {
    std::wstring path = base;
    if (autoName)
        path += QDateTime::currentDateTime()
                    .toString(QStringLiteral(" yyyy-MM-dd hh;mm;ss"))
                    .toStdWString();
    return path + typeText.toLower().toStdWString();
}

std::wstring RecordingFileName(const std::wstring& path) {
    const size_t slash = path.find_last_of(L'/');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool RecordingExists(const std::wstring& path) {
    std::error_code ec;
    // An error also yields false, so MayWriteRecording then asks nothing.
    return std::filesystem::exists(std::filesystem::path(Text::ToUtf8(path)), ec);
}

void RemoveRecording(const std::wstring& path) {
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(Text::ToUtf8(path)), ec);
}

bool MayWriteRecording(const std::wstring& path) {
    return !RecordingExists(path) ||
           AskYesNo(L"File " + RecordingFileName(path) +
                    L" already exists.  Overwrite the file?") == MsgResult::Yes;
}

// The selector matches by object name: the frame must be named "Rectangle", and its child widgets
// stay unstyled.
QString RecordFrameStyle(bool recording) {
    return recording
               ? QStringLiteral("QFrame#Rectangle { border: 2px solid #FF0000; "
                                "border-radius: 8px; background-color: rgba(255, 0, 0, 80); }")
               : QStringLiteral(
                     "QFrame#Rectangle { border: 2px solid #FF0000; border-radius: 8px; }");
}
