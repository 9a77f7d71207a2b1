#pragma once
// A null sink of the test's own on the PulseAudio server, so that tests running side by side
// never hear each other. Loaded with pactl, unloaded when the object goes.
#include <atomic>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace soundtest {

class PrivateSink {
public:
    explicit PrivateSink(int rate = 44100, int channels = 2) {
        static std::atomic<int> counter{0};
        name = "cmtest_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
        const std::string cmd = "pactl load-module module-null-sink sink_name=" + name +
                                " rate=" + std::to_string(rate) +
                                " channels=" + std::to_string(channels) +
                                " sink_properties=device.description=" + name + " 2>/dev/null";
        if (FILE* p = ::popen(cmd.c_str(), "r")) {
            if (std::fscanf(p, "%d", &module_) != 1) module_ = -1;
            ::pclose(p);
        }
    }
    ~PrivateSink() {
        if (module_ >= 0) {
            const std::string cmd =
                "pactl unload-module " + std::to_string(module_) + " >/dev/null 2>&1";
            [[maybe_unused]] int r = std::system(cmd.c_str());
        }
    }
    PrivateSink(const PrivateSink&) = delete;
    PrivateSink& operator=(const PrivateSink&) = delete;

    [[nodiscard]] bool Ok() const noexcept { return module_ >= 0; }

    std::string name;

private:
    int module_ = -1;
};

} // namespace soundtest
