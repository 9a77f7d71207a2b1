/*
 * Turns wide paths into the UTF-8 names the system gets, wraps one POSIX descriptor, and handles
 * the hidden files through which a target is replaced. Names go through PreparePath before they
 * reach the system, so a stored name with backslashes is resolved by the same rule for opening,
 * testing and creating. In File, the descriptor and created_ are the shared state: Open and Create
 * first drop the old descriptor, and failed opens, seeks, reads and writes end in Fail, which
 * throws or returns by throwing_. A replacement runs in order: CreatePartialFile, the caller's
 * writing, then ReplaceWithPartialFile.
 */
#include "audiofile/file.h"

#include "platform/base/regularfile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/text.h"

static_assert(sizeof(off_t) == 8, "File needs 64-bit file offsets");

namespace {

bool HasBackslash(const std::string& path) {
    return path.find('\\') != std::string::npos;
}

std::string Slashed(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// Uses lstat, so a link whose target is gone still counts as an existing entry.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The folder part of a path ("." for a bare name).
std::string FolderOf(const std::string& path) {
    // "a/b.wav" gives "a". A slash at index 0 needs its own case, because cutting there would
    // leave an empty text instead of the root folder.
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Uses stat, so a link to a folder counts as a folder.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// ---- paths

std::string PreparePath(const wchar_t* path, bool forCreate) {
    if (!path) return {};
    std::string utf8 = Text::ToUtf8(path);
    // A path without backslashes is returned here without asking the file system.
    if (!HasBackslash(utf8)) return utf8;
    std::string slashed = Slashed(utf8);
    if (forCreate) {
        // A new file goes into the folder the backslashes name, when that folder exists.
        if (Exists(utf8) || !IsFolder(FolderOf(slashed))) return utf8;
        return slashed;
    }
    // The spelling as given wins, since a backslash is a legal character in a Linux file name.
    // When neither form exists the given one is returned too, so a later failure concerns the name
    // the caller passed.
    if (Exists(utf8) || !Exists(slashed)) return utf8;
    return slashed;
}

std::wstring NormalisePath(const std::wstring& path) {
    std::wstring out = path;
    std::replace(out.begin(), out.end(), L'\\', L'/');
    return out;
}

bool PathExists(const wchar_t* path, bool folder) {
    if (!path || !*path) return false;
    const std::string prepared = PreparePath(path);
    struct stat st {};
    // A name that cannot be followed (a dangling link) still names an entry.
    if (::stat(prepared.c_str(), &st) != 0 && ::lstat(prepared.c_str(), &st) != 0) return false;
    // After the lstat fallback st describes the link itself, which is no folder: a dangling link
    // gives false for a folder and true for a file.
    return folder ? S_ISDIR(st.st_mode) : !S_ISDIR(st.st_mode);
}

bool FileExists(const wchar_t* path) {
    return PathExists(path, false);
}

bool FileExists(const ustring& path) {
    return PathExists(path.Wide(), false);
}

bool ShortPathName(const wchar_t* path, wchar_t* buffer, size_t size) {
    if (!buffer || size == 0) return false;
    size = std::min(size, MaxPreparedPath);
    const std::wstring prepared = path ? Text::FromUtf8(PreparePath(path)) : std::wstring();
    const size_t n = std::min(prepared.size(), size - 1);
    std::copy_n(prepared.data(), n, buffer);
    buffer[n] = L'\0';
    return false; // there are no short names here: the long form is the answer
}

// ---- File

File::File(const wchar_t* path, int mode) : throwing_(true) {
    // throwing_ is set before this call, so a failed open leaves the constructor as an exception.
    // The destructor does not run then, and Open has left no descriptor behind on those paths.
    Open(path, mode);
}

File::~File() {
    Close();
}

// The false result lets bool methods write "return Fail(code)"; the methods that return a count or
// position add their own -1 after the call.
bool File::Fail(int code) const {
    if (throwing_) throw Berr::Exception(code);
    return false;
}

bool File::Open(const wchar_t* path, int mode) {
    Close();
    // Forgetting the created path here keeps CloseAndRemoveCreated from deleting a file that was
    // merely opened.
    created_.clear();
    if (mode == 0) return false;
    if (!path) return Fail(Berr::NotFound);
    int access = O_RDONLY;
    // Both access bits give O_RDWR and the write bit alone O_WRONLY; a mode with neither, such as
    // ShareRead alone, opens for reading.
    if ((mode & ModeWrite) != 0) access = (mode & ModeRead) != 0 ? O_RDWR : O_WRONLY;
    const std::string prepared = PreparePath(path);
    // Only regular files hold audio: a folder, FIFO, socket or device counts as missing (and
    // a FIFO is refused at once, never waited on).
    const int fd = RegularFile::Open(prepared, access);
    if (fd < 0) return Fail(Berr::NotFound);
    fd_ = fd;
    // This positions once and is not O_APPEND: after a later Seek, writes go to the new position.
    if ((mode & ModeAppend) != 0 && ::lseek(fd_, 0, SEEK_END) < 0) {
        Close();
        return Fail(Berr::NotFound);
    }
    return true;
}

bool File::Create(const wchar_t* path, int mode) {
    Close();
    created_.clear();
    if (mode == 0) return false;
    if (!path) return Fail(Berr::CreateFailed);
    // Truncating needs write access, so a file created for reading is opened read-write.
    const int access = (mode & ModeRead) != 0 ? O_RDWR : O_WRONLY;
    const std::string prepared = PreparePath(path, true);
    int fd;
    // Not truncated on opening: an existing special file (a FIFO that would block, a device)
    // is refused untouched; a regular file is emptied once it is known to be one.
    do {
        fd = ::open(prepared.c_str(), access | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Fail(Berr::CreateFailed);
    struct stat st {};
    const int status = ::fcntl(fd, F_GETFL);
    // The order matters: the file is proven regular first, then O_NONBLOCK is taken off again so
    // that it does not stay on for later transfers, and the emptying comes last, when nothing else
    // can fail.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || status < 0 ||
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) < 0 || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return Fail(Berr::CreateFailed);
    }
    fd_ = fd;
    created_ = prepared;
    return true;
}

// Has to be called while the file is still open: after a plain Close the inner Close returns false
// and the file stays. The path is moved out first, so a second call finds nothing to remove.
void File::CloseAndRemoveCreated() noexcept {
    const std::string created = std::move(created_);
    created_.clear();
    if (!Close() || created.empty()) return;
    ::unlink(created.c_str());
}

bool File::Close() noexcept {
    if (fd_ < 0) return false;
    const int fd = fd_;
    // Cleared before the close, so the object counts as closed whatever close() answers.
    fd_ = -1;
    // close() must not be retried on EINTR on Linux: the descriptor is gone either way.
    return ::close(fd) == 0;
}

int64_t File::Seek(int64_t offset, int origin) {
    int whence;
    switch (origin) {
    case Begin:
        whence = SEEK_SET;
        break;
    case Current:
        whence = SEEK_CUR;
        break;
    case End:
        whence = SEEK_END;
        break;
    default:
        Fail(Berr::SeekError);
        return -1;
    }
    if (fd_ < 0) {
        Fail(Berr::SeekError);
        return -1;
    }
    const off_t at = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (at < 0) {
        Fail(Berr::SeekError);
        return -1;
    }
    return static_cast<int64_t>(at);
}

// Loops because read() may deliver less than asked before the end. Zero bytes are allowed even
// with a null buffer and give 0. After an error the result is -1, though earlier rounds may
// already have moved the position and filled part of the buffer.
int64_t File::Read(void* buffer, int64_t bytes) {
    if (fd_ < 0 || bytes < 0 || (bytes > 0 && !buffer)) {
        Fail(Berr::ReadError);
        return -1;
    }
    auto* out = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::read(fd_, out + done, static_cast<size_t>(bytes - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(Berr::ReadError);
            return -1;
        }
        if (n == 0) break; // end of file
        done += n;
    }
    return done;
}

// Loops over short writes until the whole block is stored. A failure gives -1 even when part of
// the block has already reached the file.
int64_t File::Write(const void* buffer, int64_t bytes) {
    if (fd_ < 0 || bytes < 0 || (bytes > 0 && !buffer)) {
        Fail(Berr::WriteError);
        return -1;
    }
    const auto* in = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::write(fd_, in + done, static_cast<size_t>(bytes - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(Berr::WriteError);
            return -1;
        }
        if (n == 0) { // nothing written and no error: a full device
            Fail(Berr::WriteError);
            return -1;
        }
        done += n;
    }
    return done;
}

bool File::SetSize(int64_t size) {
    // Seeking first refuses a negative size before the file is changed. If the truncation then
    // fails, the position has already moved.
    if (Seek(size, Begin) < 0) return false;
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return Fail(Berr::WriteError);
    return true;
}

int64_t File::Size() const {
    if (fd_ < 0) return -1;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

// ---- Partial files -------------------------------------------------------------------------

namespace {

constexpr std::string_view kPartialMark = ".partial-";

// The process id of a partial file's name (".<name>.partial-<pid>-<n><ext>"), or 0 when the
// name is not one.
pid_t PartialFileOwner(const std::string& name) {
    if (name.size() < 2 || name[0] != '.') return 0;
    const size_t mark = name.rfind(kPartialMark);
    if (mark == std::string::npos || mark == 0) return 0;
    size_t at = mark + kPartialMark.size();
    long long pid = 0;
    size_t digits = 0;
    // At most ten digits are taken, which keeps the number far from overflow; an eleventh digit
    // then stands where the dash must be, and the name is refused.
    while (at < name.size() && name[at] >= '0' && name[at] <= '9' && digits < 10) {
        pid = pid * 10 + (name[at++] - '0');
        ++digits;
    }
    if (digits == 0 || at >= name.size() || name[at] != '-' || pid <= 0 || pid > INT32_MAX)
        return 0;
    ++at;
    size_t counter = 0;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9') {
        ++at;
        ++counter;
    }
    if (counter == 0 || (at < name.size() && name[at] != '.')) return 0;
    // Whatever follows is the extension: a dot and no further folder or mark.
    if (at < name.size() && name.find('/', at) != std::string::npos) return 0;
    return pid_t(pid);
}

bool ProcessRuns(pid_t pid) {
    // A process of another user answers EPERM: it runs.
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

} // namespace

int RemoveStalePartialFiles(const std::wstring& folder) {
    const std::string dir = PreparePath(folder.empty() ? L"." : folder.c_str());
    DIR* d = ::opendir(dir.c_str());
    if (!d) return 0;
    int removed = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        const pid_t owner = PartialFileOwner(name);
        // Files of this process are kept, as another write may be using them. An id that has since
        // been given to a new process also keeps its file.
        if (owner == 0 || owner == ::getpid() || ProcessRuns(owner)) continue;
        struct stat info {};
        // Looked up relative to the open folder and without following links, so a link or folder
        // that merely has a fitting name is left in place.
        if (::fstatat(::dirfd(d), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        if (::unlinkat(::dirfd(d), name.c_str(), 0) == 0) ++removed;
    }
    ::closedir(d);
    return removed;
}

std::wstring CreatePartialFile(const std::wstring& target) {
    const std::wstring& normal = target;
    const size_t slash = normal.rfind(L'/');
    const std::wstring folder = slash == std::wstring::npos ? L"" : normal.substr(0, slash + 1);
    const std::wstring name = slash == std::wstring::npos ? normal : normal.substr(slash + 1);
    if (name.empty()) return L"";
    RemoveStalePartialFiles(folder.empty() ? L"." : folder);
    const size_t dot = name.rfind(L'.');
    // A dot at index 0 starts a hidden name and is no extension; "a.b.wav" splits into "a.b" and
    // ".wav".
    const bool hasExtension = dot != std::wstring::npos && dot > 0;
    const std::wstring stem = hasExtension ? name.substr(0, dot) : name;
    const std::wstring ext = hasExtension ? name.substr(dot) : L"";
    static std::atomic<unsigned> counter{0};
    for (int tries = 0; tries < 1000; ++tries) {
        // For "out/song.wav" in process 1234 with the counter at 0 this is
        // "out/.song.partial-1234-0.wav". The counter is atomic, so threads of one process get
        // different names.
        const std::wstring candidate = folder + L"." + stem + L".partial-" +
                                       std::to_wstring(::getpid()) + L"-" +
                                       std::to_wstring(counter.fetch_add(1)) + ext;
        const int fd = ::open(PreparePath(candidate.c_str(), true).c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        // A taken name is worth another number; other errors, such as a folder without write
        // permission, would just repeat.
        if (errno != EEXIST) return L"";
    }
    return L"";
}

// The rename replaces an existing target in one step, which works within one file system; the
// partial file lies in the target's folder for that reason.
bool ReplaceWithPartialFile(const std::wstring& partial, const std::wstring& target) {
    if (partial == target) return true;
    return ::rename(PreparePath(partial.c_str(), true).c_str(),
                    PreparePath(target.c_str(), true).c_str()) == 0;
}
