#pragma once
// Opening files that must hold data: media, projects, presets and settings. Only a regular
// file, or a link that leads to one, is opened; a directory, FIFO, socket or device counts as
// missing. A FIFO never blocks the caller: it is opened without waiting for a writer and
// refused at once.
#include <cerrno>
#include <cstdio>
#include <string>

namespace RegularFile {

// errno of a refused special file (a directory gives EISDIR).
inline constexpr int kNotRegular = ENODEV;

// open(2) of a UTF-8 path with `flags` (O_RDONLY, O_RDWR, with or without O_APPEND; no
// O_CREAT): the descriptor (close-on-exec, blocking) or -1 with errno set.
[[nodiscard]] int Open(const std::string& path, int flags);
// fopen(3) for reading ("rb") or updating ("rb+") a regular file; null with errno set.
[[nodiscard]] std::FILE* OpenStream(const std::string& path, const char* mode);
// Reads the whole regular file into `out`; false with errno set. Files above `limit` bytes
// are refused (EFBIG).
bool ReadAll(const std::string& path, std::string& out, size_t limit = size_t(1) << 30);
// True when the path names a regular file or a link to one.
[[nodiscard]] bool Is(const std::string& path) noexcept;
// The message for a path that exists but is no regular file ("\"PATH\" is a pipe, not a
// file."), empty otherwise.
[[nodiscard]] std::wstring Problem(const std::wstring& path);

} // namespace RegularFile
