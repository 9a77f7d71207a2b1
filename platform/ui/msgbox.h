#pragma once
// The program's message boxes. Every question, warning and error goes through
// ShowMessageDialog, which shows the text as plain text (never as markup) in a modal box placed
// over the active window, else the main window, and returns the modal result: OK 1, Cancel 2,
// Yes 6, No 7. Esc answers Cancel where there is one, else No, else OK.
//
// Tests install a hook that answers instead of the user and sees each box, so that no test
// ever blocks on a modal window.
//
// UI thread only.
#include <functional>
#include <string>

class QString;

namespace MsgResult {
inline constexpr int Ok = 1;
inline constexpr int Cancel = 2;
inline constexpr int Yes = 6;
inline constexpr int No = 7;
} // namespace MsgResult

enum class MsgKind { Error, Warning, Information, Confirmation };
enum class MsgButtons { Ok, YesNo, YesNoCancel };

// What a box shows, as the hook sees it.
struct MessageBoxRecord {
    std::wstring text;
    MsgKind kind;
    MsgButtons buttons;
    std::wstring title = L"Clipmere";
};

// Answers boxes instead of showing them; the returned value is the box's result. An empty
// function shows boxes again. Returns the hook that was installed before.
using MessageBoxHook = std::function<int(const MessageBoxRecord&)>;
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

int ShowMessageDialog(const std::wstring& text, MsgKind kind, MsgButtons buttons);
// The same with a title of its own and the answer Enter gives (0: the first button's).
int ShowMessageDialog(const std::wstring& text, MsgKind kind, MsgButtons buttons,
                      const std::wstring& title, int defaultResult);

int ShowError(const std::wstring& text);
int ShowWarning(const std::wstring& text);
int ShowInformation(const std::wstring& text);
int AskYesNo(const std::wstring& text);
int AskYesNoCancel(const std::wstring& text);
// A Yes/No question whose dismissal (Esc, the close box) is an answer of its own, Cancel, so
// that only the No button counts as No.
int AskYesNoOrDismiss(const std::wstring& text);
