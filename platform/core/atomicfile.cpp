#include "platform/core/atomicfile.h"

#include "platform/base/berr.h"
#include "platform/base/text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {
namespace {

// Folder part of a UTF-8 path, "." when it has none.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The mode a new file gets from open(2) with 0666: the process's umask read without changing
// it (another thread may be creating files meanwhile).
mode_t DefaultFileMode() {
    mode_t mask = 022;
    if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = mode_t(value);
                break;
            }
        }
        std::fclose(f);
    }
    return 0666 & ~mask;
}

// Whether `name` is one of our temporary files for the target named `target`: "." + target
// name + "." + 8 hex digits + ".tmp". Other programs' files that merely look alike (another
// target's name, or a name of the same shape from elsewhere) are never ours to remove.
bool IsTempNameOf(const std::string& name, const std::string& target) {
    constexpr size_t tail = 1 + 8 + 4; // ".xxxxxxxx.tmp"
    if (target.empty() || name.size() != 1 + target.size() + tail || name[0] != '.') return false;
    if (name.compare(1, target.size(), target) != 0) return false;
    if (name.compare(name.size() - 4, 4, ".tmp") != 0) return false;
    const size_t dot = 1 + target.size();
    if (name[dot] != '.') return false;
    for (size_t i = dot + 1; i < dot + 9; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Removes the temporary files that a writer of `target` killed during its save left in
// `folder`. A writer holds its file locked from the moment it makes it, so a file nobody holds
// and that has not changed for a moment belongs to no running writer.
void RemoveStaleTemps(const std::string& folder, const std::string& target) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    const time_t now = time(nullptr);
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (!IsTempNameOf(name, target)) continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
            now - st.st_mtime < 2)
            continue;
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat held {};
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 &&
            held.st_ino == st.st_ino && held.st_dev == st.st_dev)
            unlink(path.c_str());
        close(fd);
    }
    closedir(dir);
}

void SyncFolder(const std::string& folder) {
    // Makes the rename itself durable; failure only weakens durability, never correctness.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)fsync(fd);
        close(fd);
    }
}

} // namespace

AtomicFile::AtomicFile(std::wstring target) : target_(std::move(target)) {
    std::string path = Text::ToUtf8(target_);
    if (path.empty() || path.back() == '/') throw Berr::Exception(Berr::CreateFailed);
    // A target that is a link to a file (a settings file kept elsewhere by the user) is
    // replaced where it really lives, so the link stays.
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = realpath(path.c_str(), nullptr)) {
            path = real;
            std::free(real);
            target_ = Text::FromUtf8(path);
        }
    }
    const std::string folder = FolderOf(path);
    RemoveStaleTemps(folder, NameOf(path));
    // The rights of the file being replaced from the first byte on (a private project stays
    // private while it is written); a new file is private until it is complete.
    struct stat existing {};
    const bool replacing = stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    mode_ = replacing ? (existing.st_mode & 07777) : DefaultFileMode();
    // A hidden name in the same folder, so the final rename never crosses file systems.
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        const std::string temp = folder + "/." + NameOf(path) + "." + suffix + ".tmp";
        // O_EXCL: never reuse or follow anything that is already there.
        fd_ = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            // Held while it is written: a later save in this folder knows it is not stale.
            (void)flock(fd_, LOCK_EX | LOCK_NB);
            if (replacing) (void)fchmod(fd_, mode_ & 0777);
            tempPath_ = Text::FromUtf8(temp);
            return;
        }
        if (errno != EEXIST) break;
    }
    throw Berr::Exception(Berr::CreateFailed);
}

AtomicFile::~AtomicFile() {
    Abandon();
}

void AtomicFile::Write(const void* data, size_t bytes) {
    if (fd_ < 0) throw Berr::Exception(Berr::WriteError);
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = write(fd_, p, bytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Berr::Exception(Berr::WriteError);
        }
        p += n;
        bytes -= static_cast<size_t>(n);
    }
}

void AtomicFile::Commit() {
    if (fd_ < 0 || committed_) throw Berr::Exception(Berr::WriteError);
    const std::string target = Text::ToUtf8(target_);
    const std::string temp = Text::ToUtf8(tempPath_);
    // The rights of the file being replaced (a private settings file stays private), or those
    // of a new file.
    (void)fchmod(fd_, mode_);
    // The data must be on disk before the rename makes it the target, or a crash could leave
    // an empty file under the target's name.
    if (fsync(fd_) != 0) throw Berr::Exception(Berr::WriteError);
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) {
        unlink(temp.c_str());
        tempPath_.clear();
        throw Berr::Exception(Berr::WriteError);
    }
    if (rename(temp.c_str(), target.c_str()) != 0) {
        unlink(temp.c_str());
        tempPath_.clear();
        throw Berr::Exception(Berr::RenameFailed);
    }
    committed_ = true;
    SyncFolder(FolderOf(target));
}

void AtomicFile::Abandon() noexcept {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (!committed_ && !tempPath_.empty()) {
        unlink(Text::ToUtf8(tempPath_).c_str());
        tempPath_.clear();
    }
}

int WriteFileAtomically(const std::wstring& path, std::string_view bytes) noexcept {
    return Berr::Guard([&] {
        AtomicFile file(path);
        file.Write(bytes);
        file.Commit();
        return 0;
    });
}

} // namespace Platform
