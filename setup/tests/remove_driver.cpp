// Test driver: runs the uninstaller's work with every question answered Yes and every
// message printed on standard output, so that tests can run a removal in a child process
// with an environment of their own.   remove_driver "<display name>" ["<install log>"]
#include "setup/uninstaller/remove.h"

#include <cstdio>

namespace {
class ScriptedHost : public Setup::RemoveHost {
public:
    void Message(const std::string& text, const std::string& title, Icon) override {
        std::printf("message [%s] %s\n", title.c_str(), text.c_str());
    }
    bool AskYesNo(const std::string& text, const std::string& title, Icon) override {
        std::printf("question [%s] %s\n", title.c_str(), text.c_str());
        return true;
    }
};
} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::optional<std::string> log;
    if (argc > 2) log = std::string(argv[2]);
    ScriptedHost host;
    Setup::RunUninstall(argv[1], log, host);
    return 0;
}
