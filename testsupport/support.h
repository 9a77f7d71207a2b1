#pragma once
// What the test programs share. Every program made with clipmere_test links this library; it
// builds on the standard library and POSIX only, so tests of every layer may use it.
//
//   testsupport::TempDir dir;                 a private folder, removed with the object:
//                                             dir / "a.wav", dir.Path(), dir.File("a.wav")
//   testsupport::Tool({"sox", in, out})       runs a program with an argument vector (no shell);
//   testsupport::Tool(args, "out.txt")        its output and errors go to a file; exit status
//   testsupport::ToolOutput({"soxi", "-r", f}) what a program printed, as a string
//   testsupport::Background({"Xvfb", ...})    a program left running while the object lives
//   testsupport::Words({"sox"}, "-n -r 8000") fixed option text as separate arguments
//   testsupport::HaveTool("ffprobe")          whether a program is on the PATH
//   testsupport::ScopedEnv env("HOME", dir)   an environment variable set (or, with
//                                             std::nullopt, unset) until the object goes;
//                                             ScopedEnv env("HOME") only puts it back
//   testsupport::ReadWave(path)               an independent Wave reader (PCM 8-32, float
//                                             32/64, extensible); samples as floats
//   testsupport::MutationLoop(good, open)     hands `open` every prefix and random damage of a
//                                             good file; the caller's assertions judge each run
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

// Sets an environment variable (std::nullopt: removes it) for the object's life and then puts
// back the value it had, or its absence. Objects for one name nest: destroy them in reverse.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    // Leaves the variable as it is (the test may change it freely) and puts it back at the end.
    explicit ScopedEnv(std::string name);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "clipmere-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const fs::path& Path() const { return path_; }
    [[nodiscard]] fs::path operator/(const std::string& name) const { return path_ / name; }
    // The path of `name` inside the folder, as a narrow string.
    [[nodiscard]] std::string File(const std::string& name) const {
        return (path_ / name).string();
    }

private:
    fs::path path_;
};

// Runs args[0] (looked up on the PATH) with the other arguments and no shell. Standard input
// comes from `inFile` (empty by default); standard output goes to `outFile` and the errors to
// `errFile` (empty: to `outFile` too). Returns the exit status, or -1 when the program could
// not start or was killed.
int Tool(const std::vector<std::string>& args, const std::string& outFile = "/dev/null",
         const std::string& errFile = "", const std::string& inFile = "/dev/null");

// Where and how ToolWith runs a program: its working folder (empty: ours), where its standard
// input comes from and its output and errors go, or a string that receives its standard output.
struct ToolOptions {
    fs::path folder = {};
    std::string in = "/dev/null";
    std::string out = "/dev/null";
    std::string err = "/dev/null";
    std::string* captured = nullptr;
};
// Runs like Tool, with the options above. Returns the exit status, or -1.
int ToolWith(const std::vector<std::string>& args, const ToolOptions& options);

// Runs like Tool and returns what the program wrote on its standard output, and its errors too
// unless `withErrors` is false (they are dropped then). `status` receives Tool's result.
std::string ToolOutput(const std::vector<std::string>& args, int* status = nullptr,
                       bool withErrors = true);

// A program started like Tool that runs on while the object lives; the object ends it (SIGTERM)
// and waits for it when destroyed or stopped.
class Background {
public:
    explicit Background(const std::vector<std::string>& args,
                        const std::string& outFile = "/dev/null", const std::string& errFile = "");
    ~Background() { Stop(); }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // Whether the program started (it may have ended since).
    [[nodiscard]] bool Started() const { return pid_ > 0; }
    // Ends the program and waits for it; returns its exit status, or -1 (killed, never started).
    int Stop();
    // Waits for the program to end by itself; returns its exit status, or -1.
    int Wait();

private:
    int pid_ = -1;
};

// Fixed option text such as "-r 8000 -c 2 synth 1 sine 440" split at blanks into arguments,
// appended to `args` (paths and other free text go in as arguments of their own).
std::vector<std::string> Words(std::vector<std::string> args, const std::string& text);

// Whether `name` is a program on the PATH.
bool HaveTool(const std::string& name);

// The samples of a Wave file as read by a reader of our own that shares nothing with the
// program's: channels, rate, bits per sample and the interleaved samples scaled to -1 .. 1.
// A data chunk whose size is 0 or runs past the file (a header written while streaming) holds
// the rest of the file. `channels` is 0 when the file is no Wave file this reader knows.
struct WaveData {
    int channels = 0;
    int rate = 0;
    int bits = 0;
    bool isFloat = false;
    std::vector<float> samples;

    [[nodiscard]] size_t Frames() const { return channels ? samples.size() / size_t(channels) : 0; }
    // The samples as 16-bit integers (exact for 16-bit files).
    [[nodiscard]] std::vector<int16_t> Int16() const;
};
WaveData ReadWave(const fs::path& path);

// Hands `open` every prefix of `good` (each one for the first 256 bytes, sparser after) and
// `rounds` randomly damaged copies: bytes set to random values, 0xFF or 0, single bits flipped,
// most edits in the first 64 bytes where the headers are, an eighth of the copies cut short.
// `seed` makes the runs repeatable. CLIPMERE_MUTATION_ROUNDS=20000 runs a longer campaign (with a
// sanitizer build).
using Bytes = std::vector<uint8_t>;
void MutationLoop(const Bytes& good, const std::function<void(const Bytes&)>& open,
                  int rounds = 600, unsigned seed = 4242);

} // namespace testsupport
