/*
 * Gives tests their child processes, environment variables, temporary folders, a Wave decoder and
 * damaged input. Every program goes through Spawn, which sets up the child's streams and yields a
 * process id, and WaitFor, which collects the child and turns its end into one number. Where
 * output is captured, the parent first closes its own write end of the pipe, then reads to the end
 * and only then waits; waiting first would hang on a child that fills the pipe. ReadWave and
 * MutationLoop work on bytes held in memory and start no program.
 */
#include "testsupport/support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

extern char** environ;

namespace testsupport {

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
    // The old value is copied before the change, because setenv may invalidate the pointer getenv
    // returned. An unset variable leaves old_ empty, which differs from a variable set to "".
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnv::ScopedEnv(std::string name) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

TempDir::TempDir(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the six X's in place and creates the folder for this user alone. If it
    // fails, path_ stays empty and the destructor removes nothing.
    if (::mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    // A test may have taken the folder's own permissions away.
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    // With ec, file system errors are not thrown out of the destructor.
    fs::remove_all(path_, ec);
}

namespace {

// Where a spawned program's standard output goes: a file, or the write end of a pipe.
struct Output {
    std::string file;
    // 0 or more takes precedence over `file`; -1 selects the file.
    int pipe = -1;
};

// Starts args[0] with the given standard streams; the process id, or -1.
pid_t Spawn(const std::vector<std::string>& args, const std::string& inFile, const Output& out,
            const std::string& errFile, const fs::path& folder = {}) {
    if (args.empty()) return -1;
    // The pointers borrow from args, which has to stay unchanged until posix_spawnp returns.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inFile.c_str(), O_RDONLY, 0);
    if (out.pipe >= 0)
        posix_spawn_file_actions_adddup2(&actions, out.pipe, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, out.file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child carries out these actions in the order they were added, so descriptor 1 is already
    // in place here. Sharing it gives both streams one file position, and neither overwrites the
    // other.
    if (errFile.empty())
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    // Relative paths of the streams above are opened in our folder, before the change.
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = 0;
    // posix_spawnp returns an error number instead of setting errno.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int WaitFor(pid_t pid) {
    // Spawn's -1 must not reach waitpid, which would take it as "any child".
    if (pid <= 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int Tool(const std::vector<std::string>& args, const std::string& outFile,
         const std::string& errFile, const std::string& inFile) {
    return WaitFor(Spawn(args, inFile, Output{outFile}, errFile));
}

int ToolWith(const std::vector<std::string>& args, const ToolOptions& options) {
    if (!options.captured)
        return WaitFor(Spawn(args, options.in, Output{options.out}, options.err, options.folder));
    int fds[2];
    // O_CLOEXEC keeps the pipe's own descriptors out of started programs; only the copy on
    // descriptor 1 survives. A stray write end left open elsewhere would keep the read loop from
    // seeing the end.
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = Spawn(args, options.in, Output{{}, fds[1]}, options.err, options.folder);
    ::close(fds[1]);
    options.captured->clear();
    char buffer[4096];
    for (;;) {
        // A program that did not start counts as end of output, and WaitFor then returns -1.
        const ssize_t n = pid > 0 ? ::read(fds[0], buffer, sizeof buffer) : 0;
        if (n > 0)
            options.captured->append(buffer, size_t(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fds[0]);
    return WaitFor(pid);
}

std::string ToolOutput(const std::vector<std::string>& args, int* status, bool withErrors) {
    std::string text;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        if (status) *status = -1;
        return text;
    }
    // An empty error file makes Spawn send the errors into the same pipe. If the start fails,
    // closing our write end leaves no writer, so the loop below ends at once with empty text.
    const pid_t pid = Spawn(args, "/dev/null", Output{{}, fds[1]}, withErrors ? "" : "/dev/null");
    ::close(fds[1]);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, size_t(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fds[0]);
    const int result = WaitFor(pid);
    if (status) *status = result;
    return text;
}

Background::Background(const std::vector<std::string>& args, const std::string& outFile,
                       const std::string& errFile)
    : pid_(Spawn(args, "/dev/null", Output{outFile}, errFile)) {}

int Background::Stop() {
    // The check matters: kill with -1 would signal every process we are allowed to signal.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    return Wait();
}

int Background::Wait() {
    const int status = WaitFor(pid_);
    // Forgetting the id keeps a later Stop, or the destructor, from signalling a number the system
    // may have given to another process. A second Wait returns -1.
    pid_ = -1;
    return status;
}

std::vector<std::string> Words(std::vector<std::string> args, const std::string& text) {
    std::istringstream words(text);
    for (std::string word; words >> word;)
        args.push_back(word);
    return args;
}

bool HaveTool(const std::string& name) {
    if (name.empty()) return false;
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        // An empty PATH entry, as in "/bin::/usr/bin", means the current folder.
        const fs::path folder = end > start ? fs::path(folders.substr(start, end - start)) : ".";
        const fs::path candidate = folder / name;
        std::error_code ec;
        // Folders usually carry the execute bit too, so access alone would accept them.
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
            return true;
        if (end == folders.size()) break;
        start = end + 1;
    }
    return false;
}

namespace {

// Little-endian on any host, for up to 4 bytes: 10 02 gives 0x02, then 0x0210 = 528.
uint32_t Le(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

} // namespace

std::vector<int16_t> WaveData::Int16() const {
    std::vector<int16_t> out(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        // 0.5 becomes 16384, while 1.0 would be 32768 and is held at 32767. Values in between are
        // cut toward zero.
        const float v = samples[i] * 32768.0f;
        out[i] = int16_t(v >= 32767.0f ? 32767 : v <= -32768.0f ? -32768 : int(v));
    }
    return out;
}

WaveData ReadWave(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    const std::vector<uint8_t> b{std::istreambuf_iterator<char>(f),
                                 std::istreambuf_iterator<char>()};
    WaveData w;
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 ||
        std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return w;
    int format = 0, channels = 0, rate = 0, bits = 0, align = 0;
    size_t at = 12;
    while (at + 8 <= b.size()) {
        const uint8_t* id = b.data() + at;
        size_t size = Le(id + 4, 4);
        const size_t body = at + 8;
        // A format chunk that is too short or runs past the file is stepped over like an unknown
        // one.
        if (std::memcmp(id, "fmt ", 4) == 0 && size >= 16 && body + size <= b.size()) {
            format = int(Le(b.data() + body, 2));
            channels = int(Le(b.data() + body + 2, 2));
            rate = int(Le(b.data() + body + 4, 4));
            align = int(Le(b.data() + body + 12, 2));
            bits = int(Le(b.data() + body + 14, 2));
            // 0xFFFE marks the extensible layout, whose real format code is the first two bytes of
            // the sub-format at offset 24; hence at least 26 bytes.
            if (format == 0xFFFE && size >= 26) format = int(Le(b.data() + body + 24, 2));
        } else if (std::memcmp(id, "data", 4) == 0) {
            // The loop condition guarantees body <= b.size(), so the subtraction cannot wrap,
            // whereas body + size might on a narrow size_t.
            if (size == 0 || size > b.size() - body) size = b.size() - body;
            const int bytes = bits / 8;
            const bool isFloat = format == 3 && (bits == 32 || bits == 64);
            const bool isPcm = format == 1 && bits >= 8 && bits <= 32 && bits % 8 == 0;
            // Also catches a data chunk that comes before any format chunk, as channels is still
            // 0. Past this point bytes is at least 1 and can be divided by.
            if (channels <= 0 || align != bytes * channels || (!isFloat && !isPcm)) return w;
            const size_t count = size / size_t(bytes);
            w.samples.resize(count);
            const uint8_t* p = b.data() + body;
            for (size_t i = 0; i < count; ++i, p += bytes) {
                if (isFloat && bits == 32) {
                    const uint32_t u = Le(p, 4);
                    std::memcpy(&w.samples[i], &u, 4);
                } else if (isFloat) {
                    const uint64_t u = uint64_t(Le(p, 4)) | (uint64_t(Le(p + 4, 4)) << 32);
                    double d;
                    std::memcpy(&d, &u, 8);
                    w.samples[i] = float(d);
                } else if (bits == 8) {
                    // 8-bit samples are unsigned around 128: 0 gives -1 and 255 gives 0.9921875.
                    w.samples[i] = float(int(*p) - 128) / 128.0f;
                } else {
                    // Sign-extend from the top byte, then scale by the full range.
                    const int64_t v = int64_t(int32_t(Le(p, bytes) << (32 - bits))) >> (32 - bits);
                    // For 24 bits, the bytes 00 00 C0 read as 0xC00000, sign-extend to -4194304
                    // and, divided by 8388608, give -0.5.
                    w.samples[i] = float(double(v) / double(int64_t(1) << (bits - 1)));
                }
            }
            // Keeps whole frames only: 7 samples in 3 channels become 6.
            w.samples.resize(count - count % size_t(channels));
            w.channels = channels;
            w.rate = rate;
            w.bits = bits;
            w.isFloat = isFloat;
            return w;
        }
        // Chunks are padded to an even length, so a body of 5 bytes takes up 6.
        at = body + size + (size & 1);
    }
    return w;
}

void MutationLoop(const Bytes& good, const std::function<void(const Bytes&)>& open, int rounds,
                  unsigned seed) {
    // Lengths 0 to 255 come one by one, then 256, 273, 291 and so on in growing steps. The full
    // length is not among them.
    for (size_t n = 0; n < good.size(); n += n < 256 ? 1 : 1 + n / 16)
        open(Bytes(good.begin(), good.begin() + long(n)));
    // The variable overrides the caller's `rounds`, and text that is not a number gives 0 rounds.
    // The prefixes above are handed over either way.
    if (const char* more = std::getenv("CLIPMERE_MUTATION_ROUNDS")) rounds = std::atoi(more);
    // An empty input would make the remainders below divide by zero.
    if (good.empty()) return;
    // The standard fixes this generator's sequence. Taking plain remainders, not library
    // distributions, keeps the damage the same across standard libraries.
    std::mt19937 rng(seed);
    for (int round = 0; round < rounds; ++round) {
        Bytes bytes = good;
        const int edits = 1 + int(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            // Headers are where the damage matters: most edits land in the first 64 bytes.
            const size_t span = rng() % 4 ? std::min<size_t>(bytes.size(), 64) : bytes.size();
            const size_t at = rng() % span;
            switch (rng() % 4) {
            case 0:
                bytes[at] = uint8_t(rng());
                break;
            case 1:
                bytes[at] = 0xFF;
                break;
            case 2:
                bytes[at] = 0;
                break;
            default:
                // Flipping a bit always alters the byte, while the other cases may write the value
                // it already had.
                bytes[at] ^= uint8_t(1u << (rng() % 8));
            }
        }
        // The new length lies between 0 and one less than the full size.
        if (rng() % 8 == 0) bytes.resize(rng() % bytes.size());
        open(bytes);
    }
}

} // namespace testsupport
