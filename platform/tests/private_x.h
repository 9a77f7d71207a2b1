#pragma once
// A private X server (Xvfb) for the tests of one test program, started on first use with
// DISPLAY pointing at it and stopped when the program ends. Under ctest each test runs in a
// process of its own.
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace xtest {

namespace fs = std::filesystem;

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
        // Xvfb writes the display number it picked on the descriptor given to -displayfd.
        // -noreset: a server that starts over whenever its last client leaves closes the
        // connections that arrive meanwhile, and the tests open and close many.
        server_ = std::make_unique<testsupport::Background>(
            testsupport::Words({"Xvfb"},
                               "-displayfd 1 -screen 0 640x480x24 -br -nolisten tcp -noreset"),
            fdFile.string(), "/dev/null");
        // Up to 30 s: on a busy machine the server's start (it compiles its keymap) has taken
        // over 5 s, and a test without its server is skipped, not run.
        for (int i = 0; i < 600 && display.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::ifstream f(fdFile);
            std::string n;
            if (f >> n) display = ":" + n;
        }
        if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    }
    std::unique_ptr<testsupport::Background> server_;
};

#define REQUIRE_X()                                                                                \
    if (!xtest::PrivateX::Get().Up()) GTEST_SKIP() << "no Xvfb"

} // namespace xtest
