#pragma once
// A null sink of the test's own on the PulseAudio server, so that tests running side by side
// never hear each other. Loaded with pactl, unloaded when the object goes.
#include "testsupport/support.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace soundtest {

// The tests run with a private XDG_CONFIG_HOME, where the client library does not find the
// runtime folder of a daemon started with the user's own settings. Points PULSE_SERVER at the
// socket of such a daemon; false when there is none (or PULSE_SERVER is already set).
inline bool FindTestServer() {
    if (std::getenv("PULSE_SERVER")) return false;
    namespace fs = std::filesystem;
    std::vector<fs::path> candidates;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"))
        candidates.push_back(fs::path(run) / "pulse" / "native");
    candidates.push_back(fs::path("/run/user") / std::to_string(::getuid()) / "pulse" / "native");
    if (const char* home = std::getenv("HOME")) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(fs::path(home) / ".config" / "pulse", ec))
            if (e.path().filename().string().ends_with("-runtime"))
                candidates.push_back(e.path() / "native");
    }
    for (const auto& c : candidates) {
        std::error_code ec;
        if (fs::is_socket(c, ec)) {
            setenv("PULSE_SERVER", ("unix:" + c.string()).c_str(), 1);
            return true;
        }
    }
    return false;
}

class PrivateSink {
public:
    explicit PrivateSink(int rate = 44100, int channels = 2) {
        static std::atomic<int> counter{0};
        name = "cmtest_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
        int status = -1;
        const std::string out = testsupport::ToolOutput(
            {"pactl", "load-module", "module-null-sink", "sink_name=" + name,
             "rate=" + std::to_string(rate), "channels=" + std::to_string(channels),
             "sink_properties=device.description=" + name},
            &status, false);
        if (std::sscanf(out.c_str(), "%d", &module_) != 1) module_ = -1;
    }
    ~PrivateSink() {
        if (module_ >= 0) testsupport::Tool({"pactl", "unload-module", std::to_string(module_)});
    }
    PrivateSink(const PrivateSink&) = delete;
    PrivateSink& operator=(const PrivateSink&) = delete;

    [[nodiscard]] bool Ok() const noexcept { return module_ >= 0; }

    std::string name;

private:
    int module_ = -1;
};

} // namespace soundtest
