#pragma once
// A private X server (Xvfb) for the tests of one test program, started on first use with
// DISPLAY pointing at it and stopped when the program ends. Under ctest each test runs in a
// process of its own.
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace xtest {

namespace fs = std::filesystem;

inline bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// One X server for the test program (each test runs in a process of its own under ctest).
class PrivateX {
public:
    static PrivateX& Get() {
        static PrivateX x;
        return x;
    }
    bool Up() const { return !display.empty(); }
    std::string display;
    testsupport::TempDir dir{"cmscreen"};

private:
    PrivateX() {
        if (!testsupport::HaveTool("Xvfb")) return;
        const fs::path fdFile = dir / "display";
        const std::string cmd = "Xvfb -displayfd 3 -screen 0 640x480x24 -br -nolisten tcp 3>'" +
                                fdFile.string() + "' >/dev/null 2>&1 & echo $!";
        if (FILE* p = ::popen(cmd.c_str(), "r")) {
            if (std::fscanf(p, "%d", &pid_) != 1) pid_ = -1;
            ::pclose(p);
        }
        for (int i = 0; i < 100 && display.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::ifstream f(fdFile);
            std::string n;
            if (f >> n) display = ":" + n;
        }
        if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    }
    ~PrivateX() {
        if (pid_ > 0) Shell("kill " + std::to_string(pid_) + " 2>/dev/null");
    }
    int pid_ = -1;
};

#define REQUIRE_X()                                                                                \
    if (!xtest::PrivateX::Get().Up()) GTEST_SKIP() << "no Xvfb"

} // namespace xtest
