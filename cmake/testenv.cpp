// Linked into every test program: before any test runs, point the program at the source and
// build folders and give it a private settings, data and state home, so that no test reads or
// writes the user's own settings, whatever runs it (ctest or a developer by hand).
#include <cstdlib>
#include <string>

namespace {

struct TestEnvironment {
    TestEnvironment() {
        const std::string home = std::string(CLIPMERE_TEST_BINARY_DIR) + "/testhome";
        setenv("CLIPMERE_SOURCE_DIR", CLIPMERE_TEST_SOURCE_DIR, 0);
        setenv("CLIPMERE_BINARY_DIR", CLIPMERE_TEST_BINARY_DIR, 0);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
};

const TestEnvironment environment;

} // namespace

// Fontconfig keeps its caches until the process ends (every program that draws text with Qt);
// the leak check of sanitized builds is told so. Read only by LeakSanitizer.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}
