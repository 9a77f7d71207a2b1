/*
 * Finds a ZIP archive inside a container file, which may have other bytes before and after it, and
 * checks or extracts it. The constructor works out from the end record where the archive and its
 * central directory begin. Check and Extract then walk that directory with ReadCentral, and
 * ReadLocal takes them from an entry to its data. Extraction creates each output through
 * OpenOutput and fills it with XStore or XDeflate. These steps share one file position and one
 * pair of buffers, so nothing may move the container between ReadLocal and the reading of the
 * data. Failures are thrown as XFile for file operations and XZip for the archive itself.
 */
#include "setup/installer/zip.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <set>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <zlib.h>

namespace Setup {

namespace {

// Signatures as Get32 returns them from little-endian bytes: 0x04034b50 stands in the file as 50
// 4B 03 04, the letters "PK" followed by 3 and 4.
constexpr uint32_t EndSignature = 0x06054b50;
constexpr uint32_t CentralSignature = 0x02014b50;
constexpr uint32_t LocalSignature = 0x04034b50;
// The sizes of the records' fixed parts. Names, extra fields and comments follow them and are
// added from the length fields.
constexpr size_t EndSize = 22;
constexpr size_t CentralSize = 46;
constexpr size_t LocalSize = 30;
constexpr size_t InSize = 4096;
constexpr size_t OutSize = 16384;
constexpr size_t MakeBlock = 32768;
// The comment length in the end record is a 16-bit field, so a comment cannot push the record
// further than this from the archive's end.
constexpr size_t MaxComment = 65535;
constexpr size_t MaxOutputPath = 4095;

uint16_t Get16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
// Each byte is widened before its shift. As a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t Get32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A descriptor closed on scope exit.
class Fd {
public:
    explicit Fd(int fd = -1) noexcept : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // Closes the old descriptor before taking the new one, so it must not be given the descriptor
    // it already holds.
    void Reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    [[nodiscard]] int Get() const noexcept { return fd_; }
    int Release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// An empty total counts as finished, which also avoids a division by zero. The 64-bit product
// leaves room for 32-bit sizes times 100; 16384 of 40000 gives 40, rounded down.
int Percent(uint64_t done, uint64_t total) {
    return total == 0 ? 100 : static_cast<int>(done * 100 / total);
}

} // namespace

// ---- Crc32 -------------------------------------------------------------------------------

Crc32::Crc32() {
    // Each entry is the effect of eight single-bit steps on one byte value, so Update can take a
    // whole byte with one lookup.
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table_[n] = c;
    }
}

// The value is inverted on entry and again on return, so results chain: start with 0 and pass each
// result into the next call, and the sum equals that of one call over all the bytes.
uint32_t Crc32::Update(uint32_t crc, const void* bytes, size_t length) const noexcept {
    if (length == 0) return crc;
    auto p = static_cast<const unsigned char*>(bytes);
    crc = ~crc;
    while (length--)
        crc = table_[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint32_t Crc32::Make(const std::string& path, int64_t start, int64_t length) const {
    File file;
    try {
        file.Open(path, "rb");
    } catch (const XFile&) {
        throw XFile(XFile::Open);
    }
    const int64_t total = file.Length();
    if (start < 0 || start > total) throw XFile(XFile::Seek);
    // A length of zero or less means everything from `start` to the end of the file.
    if (length <= 0 || length > total) length = total - start;
    file.Seek(start);
    std::vector<unsigned char> block(MakeBlock);
    uint32_t crc = 0;
    while (length > 0) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(length, MakeBlock));
        file.Read(block.data(), n);
        crc = Update(crc, block.data(), n);
        length -= static_cast<int64_t>(n);
    }
    return crc;
}

// ---- File --------------------------------------------------------------------------------

File::~File() {
    // The result of fclose is dropped because a destructor should not throw. Code that must know
    // whether its buffered output arrived calls Close itself.
    if (stream_) std::fclose(stream_);
}

void File::Open(const std::string& path, const char* mode) {
    Close();
    stream_ = std::fopen(path.c_str(), mode);
    if (!stream_) throw XFile(XFile::Open);
}

// Differs from Open only in the error code, which lets a caller tell an output that cannot be made
// from an input that cannot be opened.
void File::Create(const std::string& path, const char* mode) {
    Close();
    stream_ = std::fopen(path.c_str(), mode);
    if (!stream_) throw XFile(XFile::Create);
}

// Takes over the descriptor: the stream closes it later, and a failed fdopen closes it here, so
// the caller must not close it as well.
void File::Adopt(int fd, const char* mode) {
    Close();
    stream_ = ::fdopen(fd, mode);
    if (!stream_) {
        ::close(fd);
        throw XFile(XFile::Create);
    }
}

void File::Close() {
    if (!stream_) return;
    // The pointer is cleared before the result is looked at, because fclose ends the stream even
    // when it fails and the destructor would otherwise close it twice. Buffered bytes are written
    // here, so a full disk may show up only now.
    const int result = std::fclose(std::exchange(stream_, nullptr));
    if (result != 0) throw XFile(XFile::Close);
}

void File::Read(void* buffer, size_t size) {
    if (size == 0) return;
    // A short read counts as an error whether the file ended or the device failed; callers get
    // exactly `size` bytes or an exception.
    if (!stream_ || std::fread(buffer, 1, size, stream_) != size) throw XFile(XFile::Read);
}

void File::Write(const void* buffer, size_t size) {
    if (size == 0) return;
    if (!stream_ || std::fwrite(buffer, 1, size, stream_) != size) throw XFile(XFile::Write);
}

void File::Puts(const std::string& text) {
    Write(text.data(), text.size());
}

void File::Seek(int64_t position) {
    if (!stream_ || position < 0 || ::fseeko(stream_, position, SEEK_SET) != 0)
        throw XFile(XFile::Seek);
}

int64_t File::Position() {
    const off_t at = stream_ ? ::ftello(stream_) : -1;
    if (at < 0) throw XFile(XFile::Seek);
    return at;
}

int64_t File::Length() {
    // Position throws when no file is open, so the fseeko below does not meet a null stream. The
    // old position is restored before returning.
    const int64_t at = Position();
    if (::fseeko(stream_, 0, SEEK_END) != 0) throw XFile(XFile::Seek);
    const int64_t end = Position();
    Seek(at);
    return end;
}

// ---- Folder and time helpers ---------------------------------------------------------------

bool OSMakeDirectories(const std::string& path, bool /*dropLast*/) {
    // A part is created only when a '/' follows it: "/a/b/" makes both folders, "/a/b" makes just
    // "/a". Extract therefore adds the trailing '/' first.
    size_t from = 0;
    while (from < path.size() && path[from] == '/')
        ++from;
    for (size_t slash = path.find('/', from); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (slash > 0 && path[slash - 1] == '/') continue;
        const std::string prefix = path.substr(0, slash);
        struct stat st {};
        if (::stat(prefix.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return false;
            continue;
        }
        if (::mkdir(prefix.c_str(), 0755) != 0) {
            // Another process may have made the folder between stat and mkdir. That is fine as
            // long as what exists now is a folder.
            if (errno != EEXIST || ::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                return false;
        }
    }
    return true;
}

// The date packs years since 1980, month and day into 7, 4 and 5 bits; the time packs hours,
// minutes and two-second steps into 5, 6 and 5. Date 0x5821 gives year 44, month 1, day 1: 1
// January 2024. tm_year counts from 1900, hence the 80.
bool OSSetFileTime(const std::string& path, uint16_t dosDate, uint16_t dosTime) {
    std::tm tm{};
    tm.tm_year = 80 + (dosDate >> 9);
    tm.tm_mon = ((dosDate >> 5) & 0x0F) - 1;
    tm.tm_mday = dosDate & 0x1F;
    tm.tm_hour = dosTime >> 11;
    tm.tm_min = (dosTime >> 5) & 0x3F;
    tm.tm_sec = (dosTime & 0x1F) * 2;
    // The stamp is local time without a daylight-saving mark, so mktime decides which applies.
    tm.tm_isdst = -1;
    // mktime would carry out-of-range fields over into a neighbouring date. A zero date has month
    // 0 and is refused here, which leaves the file's time as it was.
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 59)
        return false;
    const std::time_t when = std::mktime(&tm);
    if (when == static_cast<std::time_t>(-1)) return false;
    struct timespec times[2] = {{when, 0}, {when, 0}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// Accepts relative names whose parts cannot climb above the destination. One trailing '/' passes,
// since the loop ends there, so "a/b/" is accepted while "a//b" and "a/../b" are not.
bool IsSafeEntryName(const std::string& name) {
    if (name.empty() || name.size() > MaxEntryName || name.front() == '/') return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '\\') return false;
    size_t from = 0;
    while (from < name.size()) {
        size_t slash = name.find('/', from);
        if (slash == std::string::npos) slash = name.size();
        const std::string_view part(name.data() + from, slash - from);
        if (part.empty() || part == "." || part == "..") return false;
        from = slash + 1;
    }
    return true;
}

// ---- ZipArchive ----------------------------------------------------------------------------

struct ZipArchive::Central {
    // The high byte names the system whose attribute format `external` follows; ExtractFile looks
    // for 3, Unix.
    uint16_t madeBy = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint32_t packed = 0;
    uint32_t size = 0;
    uint32_t external = 0;
    // Counted from the start of the archive, not of the container; ReadLocal adds base_.
    uint32_t localOffset = 0;
    int64_t next = 0; // position of the following central header
    std::string name;
    [[nodiscard]] bool IsFolder() const { return !name.empty() && name.back() == '/'; }
};

struct ZipArchive::Local {
    uint32_t crc = 0;
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    uint64_t length = 0; // header, name, extra field and data, in bytes
};

ZipArchive::ZipArchive(const std::string& container, int64_t end) {
    // Locate throws when it finds no usable end record or one with no entries, so a constructed
    // archive has at least one entry to walk.
    file_.Open(container, "rb");
    Locate(end);
    in_.resize(InSize);
    out_.resize(OutSize);
}

ZipArchive::~ZipArchive() {
    try {
        file_.Close();
    } catch (const XFile&) {
        // A read-only container cannot fail to close in any way that matters here.
    }
}

// An end record at end - 22 is taken by its signature alone: whether its central directory is
// sound shows while the directory is read (XZip 2 there), after the installer's own checksum
// check. Without one there, the search goes backwards (an archive comment, or bytes between
// the archive and `end`) and prefers a record whose central directory starts with a central
// header, so that a record's bytes inside a comment are passed over.
void ZipArchive::Locate(int64_t end) {
    length_ = file_.Length();
    if (end <= 0) end = length_;
    if (end > length_ || end < static_cast<int64_t>(EndSize)) throw XZip(XZip::NoEnd);
    // The window covers an end record plus the longest comment, 65557 bytes, or less in a small
    // file. With `end` at 1000000 the search goes back to 934443.
    const int64_t from = std::max<int64_t>(0, end - static_cast<int64_t>(EndSize + MaxComment));
    std::vector<unsigned char> block(static_cast<size_t>(end - from));
    file_.Seek(from);
    file_.Read(block.data(), block.size());
    // Takes the directory to end where the end record begins, and derives the archive's start from
    // that, so bytes put in front of the archive do no harm. With the record at 5000, a directory
    // size of 200 and a stored offset of 800, the directory is at 4800 and the archive starts at
    // 4000.
    const auto accept = [&](int64_t at) {
        const unsigned char* record = block.data() + (at - from);
        const int64_t central = at - static_cast<int64_t>(Get32(record + 12));
        endRecord_ = at;
        central_ = central;
        base_ = central - static_cast<int64_t>(Get32(record + 16));
        tail_ = length_ - at - static_cast<int64_t>(EndSize);
        total_ = Get16(record + 10);
        if (total_ == 0) throw XZip(XZip::Missing);
    };
    // Where the record's numbers put the directory and the archive's start inside the file.
    const auto placed = [&](int64_t at) {
        const unsigned char* record = block.data() + (at - from);
        const int64_t central = at - static_cast<int64_t>(Get32(record + 12));
        return central >= 0 && central - static_cast<int64_t>(Get32(record + 16)) >= 0;
    };
    const int64_t last = end - static_cast<int64_t>(EndSize);
    if (Get32(block.data() + (last - from)) == EndSignature && placed(last)) {
        accept(last);
        return;
    }
    int64_t fallback = -1; // the nearest placed record whose directory is damaged
    // Starts one byte lower because `last`, the highest place where a whole record fits before
    // `end`, was tried above.
    for (int64_t at = last - 1; at >= from; --at) {
        const unsigned char* record = block.data() + (at - from);
        if (Get32(record) != EndSignature || !placed(at)) continue;
        const int total = Get16(record + 10);
        // A record with no entries has no central header to compare with; it goes straight to
        // accept, which throws XZip::Missing.
        if (total != 0) {
            unsigned char signature[4];
            file_.Seek(at - static_cast<int64_t>(Get32(record + 12)));
            file_.Read(signature, 4);
            if (Get32(signature) != CentralSignature) {
                if (fallback < 0) fallback = at;
                continue;
            }
        }
        accept(at);
        return;
    }
    // A fallback is accepted in spite of its damaged directory, so that ReadCentral reports the
    // damage instead of a missing end record being reported here.
    if (fallback < 0) throw XZip(XZip::NoEnd);
    accept(fallback);
}

// With `single`, extracts the first file entry of that name, ignoring case, and returns; when
// nothing matches, it ends normally without writing a file. Folder entries create nothing by
// themselves: folders below the destination appear when a file needs them.
void ZipArchive::Extract(const std::string& destination, const char* single) {
    if (total_ == 0) throw XZip(XZip::NoEnd);
    std::string folder = destination;
    if (folder.empty() || folder.back() != '/') folder += '/';
    if (!OSMakeDirectories(folder, false)) throw XZip(XZip::Folder);
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0) throw XZip(XZip::Folder);

    int64_t position = central_;
    for (int i = 0; i < total_; ++i) {
        const Central entry = ReadCentral(position);
        // Progress counts entries, not bytes: three entries report 0, 33 and 66, then 100 at the
        // end.
        ProgressArchive(i * 100 / total_);
        ProgressFile(0);
        const bool wanted = !single || ::strcasecmp(entry.name.c_str(), single) == 0;
        if (!entry.IsFolder() && wanted) {
            // Check makes the same test, but Extract does not depend on Check having run, and the
            // name is about to become a path.
            if (!IsSafeEntryName(entry.name) || IsReserved(entry.name)) throw XZip(XZip::Corrupt);
            ExtractFile(folder, dir.Get(), entry);
            if (single) {
                ProgressArchive(100);
                return;
            }
        }
        position = entry.next;
    }
    ProgressArchive(100);
}

ZipArchive::Central ZipArchive::ReadCentral(int64_t position) {
    unsigned char header[CentralSize];
    // Seeks to an absolute position each time, because reading local headers and data has moved
    // the file since the last entry.
    file_.Seek(position);
    file_.Read(header, CentralSize);
    if (Get32(header) != CentralSignature) throw XZip(XZip::NoCentral);
    Central entry;
    entry.madeBy = Get16(header + 4);
    entry.method = Get16(header + 10);
    // 0 is stored and 8 is deflate. Refusing other methods here means that Check already finds
    // them, before anything is written.
    if (entry.method != 0 && entry.method != 8) throw XZip(XZip::Method);
    entry.crc = Get32(header + 16);
    entry.packed = Get32(header + 20);
    entry.size = Get32(header + 24);
    const uint16_t nameLength = Get16(header + 28);
    const uint16_t extraLength = Get16(header + 30);
    const uint16_t commentLength = Get16(header + 32);
    entry.external = Get32(header + 38);
    entry.localOffset = Get32(header + 42);
    if (nameLength > MaxEntryName) throw XZip(XZip::Corrupt);
    entry.name.resize(nameLength);
    file_.Read(entry.name.data(), nameLength);
    // A header at 1000 with a 10-byte name, 24 bytes of extra field and no comment puts the next
    // one at 1080.
    entry.next =
        position + static_cast<int64_t>(CentralSize) + nameLength + extraLength + commentLength;
    return entry;
}

// Reads the local header of `entry` and leaves the file at the entry's data.
ZipArchive::Local ZipArchive::ReadLocal(const Central& entry) {
    unsigned char header[LocalSize];
    file_.Seek(base_ + entry.localOffset);
    file_.Read(header, LocalSize);
    if (Get32(header) != LocalSignature) throw XZip(XZip::Missing);
    // Entries written with a trailing data descriptor carry zero sizes here and are refused.
    if (Get32(header + 18) != entry.packed || Get32(header + 22) != entry.size)
        throw XZip(XZip::Corrupt);
    Local local;
    local.crc = Get32(header + 14);
    local.dosTime = Get16(header + 10);
    local.dosDate = Get16(header + 12);
    // The lengths come from the local header because its extra field may differ in size from the
    // one in the central directory.
    const uint32_t skip = static_cast<uint32_t>(Get16(header + 26)) + Get16(header + 28);
    local.length = LocalSize + uint64_t{skip} + entry.packed;
    file_.Seek(file_.Position() + skip);
    return local;
}

bool ZipArchive::IsReserved(const std::string& name) const {
    // The first part of the path: a reserved name is kept free as a file and as a folder.
    const std::string first = name.substr(0, name.find('/'));
    // Compares without regard to case: if "a.log" is reserved, "A.LOG" and "a.log/b" are both
    // refused.
    for (const std::string& reserved : reserved_)
        if (::strcasecmp(first.c_str(), reserved.c_str()) == 0) return true;
    return false;
}

// Reads headers only: nothing is inflated or written, and data checksums are left to extraction.
// The declared sizes it adds up are a real bound on the output, since XStore and XDeflate write no
// more than an entry declares.
ZipArchive::Summary ZipArchive::Check() {
    if (total_ == 0) throw XZip(XZip::NoEnd);
    struct Span {
        uint64_t from, to;
    };
    // Measured from the archive's start, the same scale as localOffset, so the two can be compared
    // directly.
    const uint64_t directory = static_cast<uint64_t>(central_ - base_);
    std::vector<Span> spans;
    std::set<std::string> files;
    std::set<std::string> folders;
    Summary summary;
    int64_t position = central_;
    for (int i = 0; i < total_; ++i) {
        const Central entry = ReadCentral(position);
        if (!IsSafeEntryName(entry.name) || IsReserved(entry.name) ||
            entry.localOffset + uint64_t{LocalSize} > directory)
            throw XZip(XZip::Corrupt);
        const Local local = ReadLocal(entry);
        spans.push_back({entry.localOffset, entry.localOffset + local.length});
        // Without its trailing '/', a folder "a/" and a file "a" become the same text, and the
        // clash can be found below.
        const std::string path =
            entry.IsFolder() ? entry.name.substr(0, entry.name.size() - 1) : entry.name;
        // Adds the folders a path implies: "a/b/c.txt" enters "a" and "a/b", even if the archive
        // has no entries for them.
        for (size_t slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', slash + 1))
            folders.insert(path.substr(0, slash));
        if (entry.IsFolder()) {
            folders.insert(path);
        } else {
            if (!files.insert(path).second) throw XZip(XZip::Corrupt);
            summary.declaredSize += entry.size;
            ++summary.files;
        }
        position = entry.next;
    }
    // A name cannot be both file and folder, as with "a" and "a/b". This waits until the walk is
    // done because the two entries may come in either order.
    for (const std::string& file : files)
        if (folders.count(file)) throw XZip(XZip::Corrupt);
    // Every entry's bytes lie before the central directory, and no two share a byte.
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.from < b.from; });
    // After sorting, comparing neighbours is enough. A span from 0 to 138 may be followed by one
    // that starts at 138, but not by one at 130; gaps are allowed.
    for (size_t i = 0; i < spans.size(); ++i) {
        const uint64_t limit = i + 1 < spans.size() ? spans[i + 1].from : directory;
        if (spans[i].to > limit) throw XZip(XZip::Corrupt);
    }
    return summary;
}

void ZipArchive::ExtractFile(const std::string& destination, int destinationFd,
                             const Central& entry) {
    // Leaves the container at the entry's data, where XStore or XDeflate starts reading.
    // OpenOutput in between does not touch the container.
    const Local local = ReadLocal(entry);
    const std::string path = destination + entry.name;
    if (path.size() > MaxOutputPath) throw XZip(XZip::Corrupt);
    // Unix permission bits travel in the high half of the external attributes. Of them only
    // "executable" counts: whatever else the archive says, the file is the owner's to write
    // and everybody's to read, with no set-id bit.
    const uint32_t unixMode = entry.external >> 16;
    const bool executable = (entry.madeBy >> 8) == 3 &&
                            ((unixMode & S_IFMT) == S_IFREG || (unixMode & S_IFMT) == 0) &&
                            (unixMode & 0111) != 0;
    const mode_t mode = executable ? 0755 : 0644;

    File out;
    const int fd = OpenOutput(destination, destinationFd, entry.name);
    out.Adopt(fd, "wb");
    // OpenOutput creates the file with mode 0600. fchmod then sets the final mode exactly, as the
    // umask does not apply to it.
    if (::fchmod(fd, mode) != 0) throw XFile(XFile::Create);
    if (entry.method == 8)
        XDeflate(out, entry.packed, entry.size, local.crc);
    else if (entry.method == 0)
        XStore(out, entry.size, local.crc);
    else
        throw XZip(XZip::Method);
    // Closed before the time is set, because writing out the last buffered bytes would change the
    // modification time again. A time that cannot be set does not fail the extraction.
    out.Close();
    OSSetFileTime(path, local.dosDate, local.dosTime);
}

// Creates the folders of `name` below the destination and a new file for its last part. No
// symbolic link below the destination is followed: folders are entered with O_NOFOLLOW and an
// existing file or link of the same name is unlinked before the file is created exclusively.
int ZipArchive::OpenOutput(const std::string& destination, int destinationFd,
                           const std::string& name) {
    // Works on a duplicate, since the walk closes each folder as it moves down and the caller
    // needs its own descriptor for the next entry.
    Fd current(::dup(destinationFd));
    if (current.Get() < 0) throw XZip(XZip::Folder);
    size_t from = 0;
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', from)) {
        const std::string part = name.substr(from, slash - from);
        // CreateFolder is called only for a folder made just now; one that already existed is
        // entered without a call.
        if (::mkdirat(current.Get(), part.c_str(), 0755) == 0)
            CreateFolder(destination + name.substr(0, slash + 1));
        else if (errno != EEXIST)
            throw XZip(XZip::Folder);
        const int next =
            ::openat(current.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) throw XZip(XZip::Folder);
        current.Reset(next);
        from = slash + 1;
    }
    const std::string last = name.substr(from);
    // Called before the old file is removed and the new one made, so InstallArchive's log line is
    // requested even for a file whose creation then fails.
    CreateFile(destination + name);
    // A missing file is the normal case. A folder of this name cannot be unlinked this way and
    // ends in XFile::Create.
    if (::unlinkat(current.Get(), last.c_str(), 0) != 0 && errno != ENOENT)
        throw XFile(XFile::Create);
    const int fd = ::openat(current.Get(), last.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw XFile(XFile::Create);
    return fd;
}

void ZipArchive::XStore(File& out, uint32_t size, uint32_t crc) {
    uint32_t running = 0;
    uint32_t done = 0;
    while (done < size) {
        const size_t n = std::min<size_t>(OutSize, size - done);
        file_.Read(out_.data(), n);
        running = crc_.Update(running, out_.data(), n);
        out.Write(out_.data(), n);
        done += static_cast<uint32_t>(n);
        ProgressFile(Percent(done, size));
    }
    // The sum is known only after the last block, so on a mismatch the data has already been
    // written. An empty entry skips the loop and must carry checksum 0.
    if (running != crc) throw XZip(XZip::Corrupt);
}

namespace {
// Ends a zlib inflate stream on every path out of XDeflate.
class Inflater {
public:
    Inflater() {
        // Negative window bits select raw deflate data, since ZIP entries have no zlib header or
        // trailer.
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw XZip(XZip::Zlib);
    }
    ~Inflater() {
        if (open) inflateEnd(&stream);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    void End() {
        // Cleared first, so that the destructor does not end the stream a second time when the
        // call below fails.
        open = false;
        if (inflateEnd(&stream) != Z_OK) throw XZip(XZip::Zlib);
    }
    z_stream stream{};
    bool open = true;
};
} // namespace

// Inflates `packed` bytes into exactly `size` bytes. Output beyond the declared size is
// corrupt data; a round of inflate that neither consumes nor produces anything, or a stream
// that ends early, is a zlib failure.
void ZipArchive::XDeflate(File& out, uint32_t packed, uint32_t size, uint32_t crc) {
    Inflater inflater;
    z_stream& z = inflater.stream;
    uint32_t remaining = packed;
    uint64_t total = 0;
    uint32_t running = 0;
    for (;;) {
        // Refills only when inflate has used up the previous block. `remaining` counts packed
        // bytes not yet read from the container, so the last block stops at the entry's end.
        if (z.avail_in == 0 && remaining > 0) {
            const size_t n = std::min<size_t>(InSize, remaining);
            file_.Read(in_.data(), n);
            z.next_in = in_.data();
            z.avail_in = static_cast<uInt>(n);
            remaining -= static_cast<uint32_t>(n);
        }
        // Also ends an entry with no packed bytes and size 0 before inflate is called.
        if (z.avail_in == 0 && remaining == 0 && total == size) break;
        const uInt before = z.avail_in;
        z.next_out = out_.data();
        z.avail_out = static_cast<uInt>(OutSize);
        const int result = inflate(&z, Z_SYNC_FLUSH);
        const size_t produced = OutSize - z.avail_out;
        if (produced > 0) {
            // Tested before writing, so no byte beyond the declared size reaches the file.
            if (total + produced > size) throw XZip(XZip::Corrupt);
            out.Write(out_.data(), produced);
            running = crc_.Update(running, out_.data(), produced);
            total += produced;
            ProgressFile(Percent(total, size));
        }
        if (result == Z_STREAM_END) {
            if (total == size) break;
            throw XZip(XZip::Zlib);
        }
        if (result != Z_OK) throw XZip(XZip::Zlib);
        if (produced == 0 && z.avail_in == before) throw XZip(XZip::Zlib);
    }
    inflater.End();
    if (running != crc) throw XZip(XZip::Corrupt);
}

} // namespace Setup
