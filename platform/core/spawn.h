#pragma once
// Starting other programs: always with an argument vector handed to the program as it is,
// never through a shell, so that no file name or address can turn into a command.
// Any thread may call these.
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Platform {

// Starts `program` (a path with '/', else looked up in PATH) with `args` (not counting the
// program itself) and the current environment. Returns the child's process id, or nothing
// when it could not be started. The caller must WaitProgram it.
[[nodiscard]] std::optional<pid_t> SpawnProgram(const std::wstring& program,
                                                const std::vector<std::wstring>& args);
// Waits for a child started by SpawnProgram and returns its exit status (128 + the signal
// number when a signal ended it, -1 when it cannot be waited for).
int WaitProgram(pid_t pid);

// Starts a program and lets it run on its own; a background waiter collects it when it ends.
// True when it started.
bool LaunchProgram(const std::wstring& program, const std::vector<std::wstring>& args);

// Opens a document, folder or web address with the desktop's chosen program (xdg-open).
// A text beginning with '-' is passed as "./-..." so it can never read as an option.
// True when xdg-open started; whether the desktop found a program is not known.
bool OpenDocument(const std::wstring& pathOrAddress);

} // namespace Platform
