#include "platform/core/atomicfile.h"

#include "platform/base/berr.h"
#include "platform/base/text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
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
    // A hidden name in the same folder, so the final rename never crosses file systems.
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        const std::string temp = folder + "/." + NameOf(path) + "." + suffix + ".tmp";
        // O_EXCL: never reuse or follow anything that is already there.
        fd_ = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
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
    // Keep the rights of the file being replaced (a private settings file stays private).
    struct stat st {};
    if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        (void)fchmod(fd_, st.st_mode & 07777);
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
