// Linked into every test program: before any test runs, point the program at the source and
// build folders and give it a private settings, data and state home, so that no test reads or
// writes the user's own settings, whatever runs it (ctest or a developer by hand).
//
// The home is the process's own (a fresh folder under <build>/testhome named after the process,
// removed when the program ends): CTest runs every test in a process of its own and many side by
// side, and a settings file they shared would be written over by one test while another reads it
// back.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

// A program that was killed, or ended without running its destructors, leaves its home behind:
// the next one removes the homes ("home-<pid>-...") of processes that are gone.
void RemoveHomesOfEndedProcesses(const std::filesystem::path& parent) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(parent, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("home-", 0) != 0) continue;
        const long pid = std::strtol(name.c_str() + 5, nullptr, 10);
        if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            std::error_code ignored;
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }
}

struct TestEnvironment {
    TestEnvironment() {
        setenv("CLIPMERE_SOURCE_DIR", CLIPMERE_TEST_SOURCE_DIR, 0);
        setenv("CLIPMERE_BINARY_DIR", CLIPMERE_TEST_BINARY_DIR, 0);
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        const std::filesystem::path parent =
            std::filesystem::path(CLIPMERE_TEST_BINARY_DIR) / "testhome";
        std::error_code ignored;
        std::filesystem::create_directories(parent, ignored);
        RemoveHomesOfEndedProcesses(parent);
        std::string pattern = (parent / ("home-" + std::to_string(getpid()) + "-XXXXXX")).string();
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

// Leaks inside libraries we build on, left out of the leak check of sanitized builds (read
// only by LeakSanitizer), never a function of ours:
// - libfontconfig keeps its caches until the process ends (every program that draws text with
//   Qt);
// - vorbis_encode_setup_init: libvorbisenc 1.3.7 loses one residue setting block (2,848 bytes)
//   every time it is set up for six channels. vorbis_info_clear frees every other block it
//   made and this one is lost inside the library, so no caller can free it: a 5.1 encoder set
//   up and cleared at once, with no sample encoded, loses it as well.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n"
           "leak:vorbis_encode_setup_init\n";
}
