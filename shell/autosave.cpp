#include "shell/autosave.h"

#include "platform/base/text.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kPrefix = "AutoSave";
constexpr const char* kCopyExtension = ".Clipmere";
constexpr const char* kLockExtension = ".lock";

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// The lock file of a copy: the same name with ".lock" for ".Clipmere".
std::string LockOf(const std::string& copy) {
    return copy.substr(0, copy.size() - std::char_traits<char>::length(kCopyExtension)) +
           kLockExtension;
}

// Opens and locks `path` without waiting: the descriptor, or -1 when another process holds
// it (or it cannot be made).
int TryLock(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    // The file may have been removed by its last holder between our open and our lock: a lock
    // on a file no longer under that name guards nothing.
    struct stat held {
    }, named{};
    if (fstat(fd, &held) != 0 || lstat(path.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
        held.st_dev != named.st_dev) {
        close(fd);
        return -1;
    }
    return fd;
}

bool EndsWith(const std::string& text, const char* tail) {
    const size_t n = std::char_traits<char>::length(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// Names this program gives its copies and locks: "AutoSave" alone or followed by "-" and
// digits and dashes, then the extension.
bool IsOurName(const std::string& name, const char* extension) {
    if (name.rfind(kPrefix, 0) != 0 || !EndsWith(name, extension)) return false;
    const size_t p = std::char_traits<char>::length(kPrefix);
    const size_t end = name.size() - std::char_traits<char>::length(extension);
    if (p == end) return true;
    if (name[p] != '-' || p + 1 == end) return false;
    return std::all_of(name.begin() + long(p) + 1, name.begin() + long(end),
                       [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

} // namespace

AutoSaveCopies::AutoSaveCopies(std::wstring folder) : folder_(std::move(folder)) {
    const std::string base = Text::ToUtf8(folder_) + kPrefix + "-" + std::to_string(getpid());
    for (int n = 1; n <= 1000; ++n) {
        const std::string stem = n == 1 ? base : base + "-" + std::to_string(n);
        const std::string copy = stem + kCopyExtension;
        // A copy of that name was left by an earlier process with this id: it waits for its
        // recovery question and is not ours.
        if (Exists(copy)) continue;
        const int fd = TryLock(stem + kLockExtension);
        if (fd < 0) {
            if (errno == EROFS || errno == EACCES || errno == ENOENT) {
                path_ = Text::FromUtf8(copy);
                return;
            }
            continue;
        }
        if (Exists(copy)) { // appeared meanwhile
            close(fd);
            continue;
        }
        lockFd_ = fd;
        (void)ftruncate(fd, 0); // a lock file left by an earlier process names no project of ours
        lockPath_ = Text::FromUtf8(stem + kLockExtension);
        path_ = Text::FromUtf8(copy);
        return;
    }
    path_ = Text::FromUtf8(base + kCopyExtension);
}

AutoSaveCopies::~AutoSaveCopies() {
    ReleaseClaims();
    if (lockFd_ >= 0) {
        // Removed while still held, so nobody takes it for a leftover in between.
        unlink(Text::ToUtf8(lockPath_).c_str());
        close(lockFd_);
    }
}

std::vector<std::wstring> AutoSaveCopies::ClaimLeftovers() {
    const std::string folder = Text::ToUtf8(folder_);
    const std::string own = Text::ToUtf8(path_);
    struct Found {
        std::string path;
        int64_t seconds, nanoseconds;
    };
    std::vector<Found> copies;
    std::vector<std::string> locks;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (IsOurName(name, kCopyExtension)) {
                const std::string path = folder + name;
                struct stat st {};
                if (path == own || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
                copies.push_back({path, int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec)});
            } else if (IsOurName(name, kLockExtension)) {
                locks.push_back(folder + name);
            }
        }
        closedir(dir);
    }
    std::sort(copies.begin(), copies.end(), [](const Found& a, const Found& b) {
        return a.seconds != b.seconds ? a.seconds > b.seconds : a.nanoseconds > b.nanoseconds;
    });
    std::vector<std::wstring> claimed;
    for (const Found& c : copies) {
        const std::wstring wide = Text::FromUtf8(c.path);
        if (std::any_of(claims_.begin(), claims_.end(),
                        [&](const Claim& k) { return k.copy == wide; }))
            continue;
        const int fd = TryLock(LockOf(c.path));
        if (fd < 0) continue;  // its editor runs (or another one is asking about it)
        if (!Exists(c.path)) { // its editor ended in order meanwhile
            unlink(LockOf(c.path).c_str());
            close(fd);
            continue;
        }
        claims_.push_back({wide, fd});
        claimed.push_back(wide);
    }
    // Lock files of editors that ended without a copy.
    const std::string ownLock = Text::ToUtf8(lockPath_);
    for (const std::string& lock : locks) {
        if (lock == ownLock) continue;
        const std::string copy =
            lock.substr(0, lock.size() - std::char_traits<char>::length(kLockExtension)) +
            kCopyExtension;
        if (Exists(copy)) continue;
        const int fd = TryLock(lock);
        if (fd < 0) continue;
        if (!Exists(copy)) unlink(lock.c_str());
        close(fd);
    }
    return claimed;
}

bool AutoSaveCopies::Adopt(const std::wstring& copy) {
    auto it = std::find_if(claims_.begin(), claims_.end(),
                           [&](const Claim& k) { return k.copy == copy; });
    if (it == claims_.end()) return false;
    const std::string from = Text::ToUtf8(copy);
    if (rename(from.c_str(), Text::ToUtf8(path_).c_str()) != 0) return false;
    unlink(LockOf(from).c_str());
    close(it->fd);
    claims_.erase(it);
    return true;
}

void AutoSaveCopies::Discard(const std::wstring& copy) {
    auto it = std::find_if(claims_.begin(), claims_.end(),
                           [&](const Claim& k) { return k.copy == copy; });
    if (it == claims_.end()) return;
    const std::string path = Text::ToUtf8(copy);
    unlink(path.c_str());
    unlink(LockOf(path).c_str());
    close(it->fd);
    claims_.erase(it);
}

void AutoSaveCopies::SetProjectPath(const std::wstring& project) {
    if (lockFd_ < 0 || project == recorded_) return;
    const std::string text = Text::ToUtf8(project);
    // Written in place: the lock file must stay the same file for its lock to guard it.
    if (ftruncate(lockFd_, 0) != 0) return;
    if (!text.empty() && pwrite(lockFd_, text.data(), text.size(), 0) != ssize_t(text.size())) {
        (void)ftruncate(lockFd_, 0);
        recorded_.clear();
        return;
    }
    recorded_ = project;
}

std::wstring AutoSaveCopies::ProjectPathOf(const std::wstring& copy) const {
    auto it = std::find_if(claims_.begin(), claims_.end(),
                           [&](const Claim& k) { return k.copy == copy; });
    if (it == claims_.end()) return {};
    char buffer[4096];
    const ssize_t n = pread(it->fd, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    return Text::FromUtf8(std::string(buffer, size_t(n)));
}

void AutoSaveCopies::ReleaseClaims() {
    for (const Claim& k : claims_)
        close(k.fd);
    claims_.clear();
}
