/*
 * Opens and reads files only after confirming that they are regular ones. Open does the check on
 * the descriptor it has just opened, and OpenStream and ReadAll build on it. Failures are reported
 * through errno, which is saved around close because close may change it. Is and Problem look at
 * the path alone and open nothing.
 */
#include "platform/base/regularfile.h"

#include "platform/base/text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RegularFile {

int Open(const std::string& path, int flags) {
    // Creating a file would need a mode argument, which the open call below does not pass.
    if ((flags & O_CREAT) != 0) {
        errno = EINVAL;
        return -1;
    }
    int fd;
    // Non-blocking so that a FIFO without a writer (or a device) cannot hold the open.
    do {
        // O_NOCTTY keeps a terminal device from becoming the controlling terminal before the type
        // check refuses it.
        fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st {};
    // Testing the descriptor and not the path ensures that the file checked is the file opened,
    // even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int code = S_ISDIR(st.st_mode) ? EISDIR : kNotRegular;
        ::close(fd);
        errno = code;
        return -1;
    }
    const int status = ::fcntl(fd, F_GETFL);
    // Clears only the non-blocking bit, so other status flags such as O_APPEND survive and later
    // reads behave as usual.
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) < 0) {
        const int code = errno;
        ::close(fd);
        errno = code;
        return -1;
    }
    return fd;
}

std::FILE* OpenStream(const std::string& path, const char* mode) {
    const std::string m = mode ? mode : "rb";
    if (m.find_first_of("wa") != std::string::npos) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = Open(path, m.find('+') != std::string::npos ? O_RDWR : O_RDONLY);
    if (fd < 0) return nullptr;
    // On success the stream owns the descriptor and fclose closes it; on failure it is still ours
    // to close.
    std::FILE* f = ::fdopen(fd, m.c_str());
    if (!f) {
        const int code = errno;
        ::close(fd);
        errno = code;
    }
    return f;
}

// `out` is replaced only after the whole file has been read, so a failure leaves it untouched.
bool ReadAll(const std::string& path, std::string& out, size_t limit) {
    const int fd = Open(path, O_RDONLY);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<uint64_t>(st.st_size) > limit) {
        ::close(fd);
        errno = EFBIG;
        return false;
    }
    std::string data;
    // The size the file states: the text grows once (a file that grows meanwhile still reads).
    if (st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int code = errno;
            ::close(fd);
            errno = code;
            return false;
        }
        if (n == 0) break;
        // Repeats the limit on the bytes really read, since the file may grow or state a size of
        // 0.
        if (data.size() + static_cast<size_t>(n) > limit) {
            ::close(fd);
            errno = EFBIG;
            return false;
        }
        data.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    out = std::move(data);
    return true;
}

bool Is(const std::string& path) noexcept {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::wstring Problem(const std::wstring& path) {
    struct stat st {};
    // A path that cannot be examined also gives an empty text, leaving that error to whoever opens
    // the file.
    if (::stat(Text::ToUtf8(path).c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
    const wchar_t* kind = S_ISDIR(st.st_mode)                            ? L"a folder"
                          : S_ISFIFO(st.st_mode)                         ? L"a pipe"
                          : S_ISSOCK(st.st_mode)                         ? L"a socket"
                          : (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) ? L"a device"
                                                                         : L"a special file";
    return L"\"" + path + L"\" is " + kind + L", not a file.";
}

} // namespace RegularFile
