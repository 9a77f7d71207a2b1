#pragma once
// Reader of the zip archive that the installer carries appended to its own executable, with
// its companions: the CRC-32 routine, a small stdio file wrapper and the two folder and file
// time helpers. Only stored and deflated entries are read. Entry names are checked before
// anything is created: the reader never writes outside the destination folder and never
// follows a symbolic link below it. Extracted files get 0644, or 0755 when the archive marks
// them executable: never set-id bits, never writable by group or others.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace Setup {

// File failures. The installer shows string 11050 + code.
class XFile {
public:
    enum : int {
        Open = 1,   // open for reading
        Create = 2, // create
        Read = 3,   // fewer bytes read than asked
        Write = 4,  // fewer bytes written than given
        Seek = 5,
        Close = 6,
    };
    explicit XFile(int code) noexcept : code_(code) {}
    [[nodiscard]] int Code() const noexcept { return code_; }

private:
    int code_;
};

// Archive failures. The installer shows string 11000 + code.
class XZip {
public:
    enum : int {
        NoEnd = 1,     // end-of-central-directory record not found
        NoCentral = 2, // central directory header signature wrong
        Missing = 3,   // no entries, or a local header signature is wrong
        Corrupt = 4,   // sizes differ, CRC mismatch, or an unusable entry name
        Method = 5,    // neither stored nor deflated
        Folder = 6,    // a folder could not be created
        Zlib = 7,      // inflate failed, ended early or made no progress
    };
    explicit XZip(int code) noexcept : code_(code) {}
    [[nodiscard]] int Code() const noexcept { return code_; }

private:
    int code_;
};

// The CRC-32 of zip (reflected polynomial 0xEDB88320). A running CRC of 0 starts a new
// computation; chunks chain by passing the previous result.
class Crc32 {
public:
    Crc32();
    [[nodiscard]] uint32_t Update(uint32_t crc, const void* bytes, size_t length) const noexcept;
    // CRC of `length` bytes of a file from `start`; 0, or more than the file holds, means
    // "to the end of the file". Throws XFile 1, 3 or 5.
    [[nodiscard]] uint32_t Make(const std::string& path, int64_t start, int64_t length) const;

private:
    uint32_t table_[256];
};

// One stdio stream; every failure throws XFile.
class File {
public:
    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    void Open(const std::string& path, const char* mode);   // XFile 1
    void Create(const std::string& path, const char* mode); // XFile 2
    // Takes over a descriptor this object now owns (closed on failure too). XFile 2.
    void Adopt(int fd, const char* mode);
    void Close();                                // XFile 6; closed: nothing
    void Read(void* buffer, size_t size);        // XFile 3 when short
    void Write(const void* buffer, size_t size); // XFile 4 when short
    void Seek(int64_t position);                 // XFile 5
    [[nodiscard]] int64_t Position();
    [[nodiscard]] int64_t Length();     // end position; XFile 5
    void Puts(const std::string& text); // XFile 4
    [[nodiscard]] bool IsOpen() const noexcept { return stream_ != nullptr; }
    [[nodiscard]] std::FILE* Stream() const noexcept { return stream_; }

private:
    std::FILE* stream_ = nullptr;
};

// Creates every folder named by a prefix of `path` that ends in "/". The part after the last
// "/" is never created. An existing prefix that is not a folder, or a failed creation, gives
// false. `dropLast` is kept for callers that name a file; it changes nothing.
bool OSMakeDirectories(const std::string& path, bool dropLast);
// Sets the access and modification times of an existing file (never through a symbolic link)
// from a DOS date and time taken as local time. False when nothing could be set.
bool OSSetFileTime(const std::string& path, uint16_t dosDate, uint16_t dosTime);

// A zip archive lying anywhere inside a larger file (prefixed by a program, followed by a
// signature). The progress hooks are overridden by the installer.
class ZipArchive {
public:
    // Opens `container` and finds the archive that ends at `end` (0: the container's end).
    // Throws XFile 1, XZip 1 or XZip 3.
    ZipArchive(const std::string& container, int64_t end);
    virtual ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Extracts every file entry, or only the first whose name equals `single` ignoring case
    // (null: all), into `destination`, which must end with "/". The destination itself is
    // created when missing; everything below it is created without following links.
    void Extract(const std::string& destination, const char* single = nullptr);

    // What Check found: the sizes the entries declare, added up, and the number of files.
    struct Summary {
        uint64_t declaredSize = 0;
        int files = 0;
    };
    // Reads the whole central directory and every local header without writing anything and
    // throws what Extract would throw for them (XZip 2, 3, 4 or 5), and XZip 4 for what only
    // the whole directory shows: entries whose bytes overlap one another or the directory
    // (one piece of data extracted under many names), a path two entries claim, a file where
    // another entry needs a folder, and a reserved name.
    Summary Check();
    // An entry with this name (case ignored) is refused as damaged (XZip 4) by Check and
    // Extract alike: the installer keeps its own files' names out of the archive's reach.
    void Reserve(const std::string& name) { reserved_.push_back(name); }

    [[nodiscard]] int EntryCount() const noexcept { return total_; }
    [[nodiscard]] int64_t ArchiveStart() const noexcept { return base_; }

protected:
    virtual void ProgressFile(int percent) { (void)percent; }
    virtual void ProgressArchive(int percent) { (void)percent; }
    virtual void CreateFile(const std::string& path) { (void)path; }
    // A folder below the destination that the extraction has just created.
    virtual void CreateFolder(const std::string& path) { (void)path; }

private:
    struct Central;
    struct Local;
    void Locate(int64_t end);
    Central ReadCentral(int64_t position);
    Local ReadLocal(const Central& entry);
    [[nodiscard]] bool IsReserved(const std::string& name) const;
    void ExtractFile(const std::string& destination, int destinationFd, const Central& entry);
    int OpenOutput(const std::string& destination, int destinationFd, const std::string& name);
    void XStore(File& out, uint32_t size, uint32_t crc);
    void XDeflate(File& out, uint32_t packed, uint32_t size, uint32_t crc);

    File file_;
    Crc32 crc_;
    int64_t length_ = 0;    // container length
    int64_t endRecord_ = 0; // position of the end record
    int64_t central_ = 0;   // position of the central directory
    int64_t base_ = 0;      // container position of the archive's offset 0
    int64_t tail_ = 0;      // bytes after the end record's fixed part
    int total_ = 0;
    std::vector<unsigned char> in_;
    std::vector<unsigned char> out_;
    std::vector<std::string> reserved_;
};

// Longest entry name the reader accepts, in bytes.
inline constexpr size_t MaxEntryName = 259;

// True when `name` is a relative path of plain parts: no leading "/", no "." or ".." or empty
// part, no backslash, no control character, shorter than MaxEntryName. A trailing "/" (a
// folder entry) is allowed.
bool IsSafeEntryName(const std::string& name);

} // namespace Setup
