#pragma once
// Writing a file so that the target is never left half-written: the data goes to a new
// temporary file in the target's own folder (created exclusively, so no other file is ever
// overwritten or followed through a link), is flushed to disk, and is renamed over the
// target only when complete. A crash or failure at any point leaves the old target intact.
// The temporary file has the rights of the file it replaces from the start (a new file is
// private until complete) and is held locked while written; temporary files that a killed
// writer of the same target left behind are removed by the next write of that target.
// Projects, settings, fused media and recordings are all written this way.
//
// An AtomicFile belongs to the thread that uses it; different objects are independent.
#include <cstddef>
#include <string>
#include <string_view>

namespace Platform {

class AtomicFile {
public:
    // Creates the temporary file beside `target` (beside the file it links to when `target` is
    // a symbolic link, so the link survives). Throws Berr::Exception(CreateFailed) when it
    // cannot be created.
    explicit AtomicFile(std::wstring target);
    // Removes the temporary file unless Commit succeeded.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Appends bytes. Throws Berr::Exception(WriteError).
    void Write(const void* data, size_t bytes);
    void Write(std::string_view bytes) { Write(bytes.data(), bytes.size()); }

    // The temporary file, for writers that open a path themselves (media muxers). They write
    // it, close their own handle, and the owner then commits. Its name ends in ".tmp", so such
    // a writer must be told the container format rather than guess it from the name.
    [[nodiscard]] const std::wstring& TempPath() const noexcept { return tempPath_; }
    // The file that Commit replaces (a link already resolved).
    [[nodiscard]] const std::wstring& Target() const noexcept { return target_; }
    // The open descriptor of the temporary file (-1 after Commit or Abandon).
    [[nodiscard]] int Descriptor() const noexcept { return fd_; }

    // Flushes the data to disk, gives the file the existing target's permission bits, and
    // renames it over the target. Throws Berr::Exception: WriteError when flushing fails,
    // RenameFailed when the rename does; the target is untouched in both cases.
    void Commit();
    // Drops the temporary file; the target stays as it was.
    void Abandon() noexcept;

private:
    std::wstring target_;
    std::wstring tempPath_;
    int fd_ = -1;
    unsigned mode_ = 0600; // the rights the file gets at Commit
    bool committed_ = false;
};

// Writes the whole of `bytes` to `path` through an AtomicFile. Returns 0 or the Berr code.
[[nodiscard]] int WriteFileAtomically(const std::wstring& path, std::string_view bytes) noexcept;

} // namespace Platform
