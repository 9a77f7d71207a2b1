// Linked into every test program: before any test runs, point the program at the source and
// build folders and give it a private settings, data and state home, so that no test reads or
// writes the user's own settings, whatever runs it (ctest or a developer by hand).
//
// The home is the process's own (a fresh folder under <build>/testhome, removed when the
// program ends): CTest runs every test in a process of its own and many side by side, and a
// settings file they shared would be written over by one test while another reads it back.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

struct TestEnvironment {
    TestEnvironment() {
        setenv("CLIPMERE_SOURCE_DIR", CLIPMERE_TEST_SOURCE_DIR, 0);
        setenv("CLIPMERE_BINARY_DIR", CLIPMERE_TEST_BINARY_DIR, 0);
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        const std::filesystem::path parent =
            std::filesystem::path(CLIPMERE_TEST_BINARY_DIR) / "testhome";
        std::error_code ignored;
        std::filesystem::create_directories(parent, ignored);
        std::string pattern = (parent / "home-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror(("test environment: cannot make " + pattern).c_str());
            std::abort();
        }
        home = pattern;
        owner = getpid();
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
    }
    ~TestEnvironment() {
        // A forked child that ends through exit() runs this too: only the maker removes it.
        if (getpid() != owner) return;
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }
    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

    std::string home;
    pid_t owner = 0;
};

const TestEnvironment environment;

} // namespace

// Fontconfig keeps its caches until the process ends (every program that draws text with Qt);
// the leak check of sanitized builds is told so. Read only by LeakSanitizer.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}
