#include "platform/core/spawn.h"

#include "platform/base/text.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace Platform {

std::optional<pid_t> SpawnProgram(const std::wstring& program,
                                  const std::vector<std::wstring>& args) {
    if (program.empty()) return std::nullopt;
    std::vector<std::string> utf8;
    utf8.reserve(args.size() + 1);
    utf8.push_back(Text::ToUtf8(program));
    for (const auto& a : args)
        utf8.push_back(Text::ToUtf8(a));
    std::vector<char*> argv;
    for (auto& a : utf8)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    // A name without '/' is searched in PATH; a path is used as it is.
    const bool search = program.find(L'/') == std::wstring::npos;
    const int rc = search ? posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ)
                          : posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return std::nullopt;
    return pid;
}

int WaitProgram(pid_t pid) {
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, 0) >= 0) break;
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

bool LaunchProgram(const std::wstring& program, const std::vector<std::wstring>& args) {
    const auto pid = SpawnProgram(program, args);
    if (!pid) return false;
    // Collect the child when it ends so that it never lingers as a zombie.
    try {
        std::thread([p = *pid] { WaitProgram(p); }).detach();
    } catch (...) {
        // No thread: the child runs all the same and is collected at our exit.
    }
    return true;
}

bool OpenDocument(const std::wstring& pathOrAddress) {
    if (pathOrAddress.empty()) return false;
    std::wstring argument = pathOrAddress;
    if (argument.front() == L'-') argument = L"./" + argument;
    return LaunchProgram(L"xdg-open", {argument});
}

} // namespace Platform
