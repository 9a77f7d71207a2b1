// cmpack: the packaging step of the installer. Copies the bare installer, appends a zip
// archive of the program files and writes the archive's place, length, CRC and installed size
// into the installer's Details block.
//
//   cmpack <bare installer> <output> <archive name>=<file> ...
//
// Entries are deflated (stored when that does not make them smaller), carry their Unix
// permission bits and modification time, and are written with their sizes in the local
// header, which is the only layout the installer's reader accepts.
#include "setup/installer/details.h"
#include "setup/installer/zip.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <zlib.h>

namespace {

using Bytes = std::vector<unsigned char>;

// Appends the low 16 bits of `v`, low byte first, the order zip fields use; higher bits are
// dropped. 0x0800 becomes the bytes 00 08.
void Put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}
// Low half first, so both halves together stay little-endian: the signature 0x04034b50 lands as 50
// 4B 03 04, the familiar "PK" start.
void Put32(Bytes& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
// Overwrites four bytes in place instead of appending. The Details block lies in the middle of the
// installer image, where nothing may shift; the caller guarantees the four bytes exist.
void Set32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Ends the process through std::exit, so locals of the callers are not destroyed. Being noreturn,
// it lets callers carry on after a check without a return of their own.
[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "cmpack: %s\n", what.c_str());
    std::exit(1);
}

Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Compresses in one call. The negative window size asks zlib for a raw deflate stream without its
// own header and checksum, which is what a zip entry holds.
Bytes Deflate(const Bytes& data) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        Fail("zlib init");
    // deflateBound needs the initialised stream. With an output buffer of that size a single
    // Z_FINISH call can finish, so any result but Z_STREAM_END counts as failure.
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<unsigned char*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) Fail("zlib deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// One packed file. It is filled before its local header is written and kept afterwards, because
// the central directory must repeat the same values. `offset` counts from the start of the
// archive, not of the output file.
struct Entry {
    std::string name;
    uint16_t method = 8;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t crc = 0;
    uint32_t packed = 0;
    uint32_t size = 0;
    uint32_t mode = 0;
    uint32_t offset = 0;
};

// The fields the local and the central header of an entry share: the version needed, the
// flags (names are UTF-8), the method, time and date, the sizes and the name's length.
void PutEntryHead(Bytes& archive, const Entry& e) {
    Put16(archive, 20);
    Put16(archive, 0x0800);
    Put16(archive, e.method);
    Put16(archive, e.time);
    Put16(archive, e.date);
    Put32(archive, e.crc);
    Put32(archive, e.packed);
    Put32(archive, e.size);
    Put16(archive, static_cast<uint32_t>(e.name.size()));
}

// Converts to local time in DOS form, whose years start at 1980; anything earlier becomes 1
// January 1980, 00:00, since a negative year would spill into the other bits.
void DosTime(std::time_t when, Entry& e) {
    std::tm tm{};
    localtime_r(&when, &tm);
    if (tm.tm_year < 80) tm = std::tm{0, 0, 0, 1, 0, 80, 0, 0, 0, 0, nullptr};
    // Seconds are stored in steps of two: 13:45:31 gives 13<<11 | 45<<5 | 15 = 0x6DAF, which reads
    // back as 13:45:30.
    e.time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    // 5 March 2024 gives 44<<9 | 3<<5 | 5 = 0x5865; tm_mon counts from 0, hence the + 1.
    e.date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) Fail("usage: cmpack <bare installer> <output> <name>=<file> ...");
    Bytes installer = ReadAll(argv[1]);
    const std::string marker(Setup::DetailsMarker, sizeof Setup::DetailsMarker);
    const std::string_view image(reinterpret_cast<const char*>(installer.data()), installer.size());
    const size_t at = image.find(marker);
    // The second search starts one byte after the first hit, so any further marker is found. With
    // two blocks it would be unclear which one to fill.
    if (at == std::string_view::npos || image.find(marker, at + 1) != std::string_view::npos)
        Fail("the installer must carry exactly one Details block");
    const size_t details = at + marker.size();
    if (details + sizeof(Setup::Details) > installer.size()) Fail("Details block cut off");

    const Setup::Crc32 crc;
    Bytes archive;
    std::vector<Entry> entries;
    uint64_t installed = 0;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        // Splits at the first "=", so a file path may contain one but an entry name may not:
        // "a=b=c" packs file "b=c" as "a".
        const size_t eq = arg.find('=');
        if (eq == std::string::npos) Fail("expected <name>=<file>: " + arg);
        Entry e;
        e.name = arg.substr(0, eq);
        const std::string path = arg.substr(eq + 1);
        if (!Setup::IsSafeEntryName(e.name) || e.name.back() == '/') Fail("bad name " + e.name);
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) Fail("no file " + path);
        const Bytes data = ReadAll(path);
        Bytes packed = Deflate(data);
        // Equal size is stored too. An empty file ends up here as well, because its deflate stream
        // still takes two bytes.
        if (packed.size() >= data.size()) {
            packed = data;
            e.method = 0;
        }
        DosTime(st.st_mtime, e);
        e.crc = crc.Update(0, data.data(), data.size());
        e.size = static_cast<uint32_t>(data.size());
        e.packed = static_cast<uint32_t>(packed.size());
        // The mask drops set-id and sticky bits and write access for group and others: 0777
        // becomes 0755 and 0664 becomes 0644.
        e.mode = S_IFREG | (st.st_mode & 0755);
        // Must be taken before the local header is appended, as the central directory points at
        // that header.
        e.offset = static_cast<uint32_t>(archive.size());
        installed += data.size();

        Put32(archive, 0x04034b50);
        PutEntryHead(archive, e);
        Put16(archive, 0);
        archive.insert(archive.end(), e.name.begin(), e.name.end());
        archive.insert(archive.end(), packed.begin(), packed.end());
        entries.push_back(e);
    }
    if (entries.empty()) Fail("nothing to pack");

    const uint32_t centralOffset = static_cast<uint32_t>(archive.size());
    for (const Entry& e : entries) {
        Put32(archive, 0x02014b50);
        Put16(archive, (3 << 8) | 20); // made by Unix
        PutEntryHead(archive, e);
        Put16(archive, 0); // extra
        Put16(archive, 0); // comment
        Put16(archive, 0); // disk
        Put16(archive, 0); // internal attributes
        // Unix mode bits go in the upper half of the external attributes, which readers interpret
        // that way because of the Unix mark above: 0100755 becomes 0x81ED0000.
        Put32(archive, e.mode << 16);
        Put32(archive, e.offset);
        archive.insert(archive.end(), e.name.begin(), e.name.end());
    }
    // Taken before the end record is appended, which is not part of the directory's size.
    const uint32_t centralSize = static_cast<uint32_t>(archive.size()) - centralOffset;
    Put32(archive, 0x06054b50);
    Put16(archive, 0);
    Put16(archive, 0);
    Put16(archive, static_cast<uint32_t>(entries.size()));
    Put16(archive, static_cast<uint32_t>(entries.size()));
    Put32(archive, centralSize);
    Put32(archive, centralOffset);
    Put16(archive, 0);
    // Also vouches for the 32-bit casts above: within these limits no size or offset was cut.
    if (installer.size() + archive.size() > 0x7FFFFFFF || installed > 0xFFFFFFFF)
        Fail("the installer would exceed 2 GiB");

    unsigned char* block = installer.data() + details;
    // The checksum covers the whole archive with its directory. The first 16 bytes of the block,
    // which hold the version, are left alone, and the archive's offset is simply the installer's
    // size because it is appended directly.
    Set32(block + 16, crc.Update(0, archive.data(), archive.size()));
    Set32(block + 20, static_cast<uint32_t>(installed));
    Set32(block + 24, static_cast<uint32_t>(installer.size()));
    Set32(block + 28, static_cast<uint32_t>(archive.size()));

    const std::string output = argv[2];
    // Written beside the output and renamed at the end, so a failed write does not leave a
    // half-made file under the final name.
    const std::string temporary = output + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(installer.data()),
                  static_cast<std::streamsize>(installer.size()));
        out.write(reinterpret_cast<const char*>(archive.data()),
                  static_cast<std::streamsize>(archive.size()));
        if (!out.flush()) Fail("cannot write " + temporary);
    }
    // The mode is set before the rename, so the output is executable from the moment it appears.
    if (::chmod(temporary.c_str(), 0755) != 0 ||
        std::rename(temporary.c_str(), output.c_str()) != 0)
        Fail("cannot write " + output);
    return 0;
}
