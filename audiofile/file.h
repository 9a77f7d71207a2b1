#pragma once
// Files and texts of the audio library.
//
// File is a thin object over a POSIX descriptor with 64-bit positions and two error styles:
// a non-throwing file reports failures by its result (false, -1); a throwing one throws
// Berr::Exception 1 (create), 2 (open), 3 (read), 4 (write) or 5 (seek). Paths are wide
// texts, handed to the system as UTF-8; descriptors are opened close-on-exec. `ustring`
// (the text object shared with plug-ins) comes with the plug-in interface.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "audiofile/plugin/bap.h"

class File {
public:
    // Open modes (bit set). Sharing bits are accepted for the callers' sake; POSIX has no
    // share modes, so they do not lock the file against other openers.
    enum Mode : int {
        ModeRead = 0x1,
        ModeWrite = 0x2,
        ShareRead = 0x4,
        ShareWrite = 0x8,
        ModeAppend = 0x10, // after opening an existing file, position at its end
    };
    enum Origin : int { Begin = 0, Current = 1, End = 2 };

    // A closed, non-throwing file.
    File() noexcept = default;
    // A throwing file, opened with Open (throws 2 when it fails).
    File(const wchar_t* path, int mode);
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    virtual ~File();

    // Opens an existing file; closes any open one first. Mode 0 opens nothing.
    bool Open(const wchar_t* path, int mode);
    // Creates the file (replacing an existing one); closes any open one first.
    bool Create(const wchar_t* path, int mode);
    bool IsOpen() const noexcept { return fd_ >= 0; }
    // false when nothing was open.
    bool Close() noexcept;
    // Closes a file this object created and removes it again (a writer that failed to start
    // leaves nothing at the path); a file it only opened is closed and kept.
    void CloseAndRemoveCreated() noexcept;
    // New position, or -1.
    int64_t Seek(int64_t offset, int origin);
    // Bytes moved, or -1. A read returns fewer bytes only at the end of the file.
    virtual int64_t Read(void* buffer, int64_t bytes);
    virtual int64_t Write(const void* buffer, int64_t bytes);
    // Ends the file at `size` and moves there.
    bool SetSize(int64_t size);
    // Length in bytes, keeping the position; -1 when closed.
    int64_t Size() const;

    void SetThrowing(bool throwing) noexcept { throwing_ = throwing; }
    bool Throwing() const noexcept { return throwing_; }
    int Descriptor() const noexcept { return fd_; }

private:
    bool Fail(int code) const; // throws when throwing, else returns false

    int fd_ = -1;
    bool throwing_ = false;
    std::string created_; // the path Create made the open file at
};

// Maximum length, terminator included, of the texts ShortPathName hands back.
inline constexpr size_t MaxPreparedPath = 1000;

// The UTF-8 path the system gets. Names read from files written elsewhere may use '\' as
// the folder separator: when a path holding backslashes does not exist as given but does
// with them read as '/' (for `forCreate`: when the folder so named exists), that form is
// used.
std::string PreparePath(const wchar_t* path, bool forCreate = false);
// Folder separators of a stored name turned into '/'.
std::wstring NormalisePath(const std::wstring& path);

// With `folder` set: true for an existing folder; otherwise true for an existing entry that
// is not a folder.
bool PathExists(const wchar_t* path, bool folder);
bool FileExists(const wchar_t* path);
bool FileExists(const ustring& path);
// Linux has no short names: the buffer gets the prepared path (cut to size - 1 characters,
// at most 999) and the result is false, as when the system has no short form.
bool ShortPathName(const wchar_t* path, wchar_t* buffer, size_t size);

// Partial files. A write that replaces a file goes to a hidden file beside it,
// ".<name>.partial-<process id>-<n><extension>" (the target's extension kept last, for writers
// that choose a container by it), and takes the target's place only once it is complete, so a
// failed or cancelled write never touches an existing target. Creates such a file, new and
// empty, exclusively (never through a link), and returns its name, or empty when none could
// be made. Partial files that processes no longer running left in that folder are removed
// first.
std::wstring CreatePartialFile(const std::wstring& target);
// Removes the partial files of processes no longer running from `folder`; the number removed.
int RemoveStalePartialFiles(const std::wstring& folder);
// Moves a finished partial file over its target in one step; false (the partial file stays)
// when that fails.
bool ReplaceWithPartialFile(const std::wstring& partial, const std::wstring& target);
