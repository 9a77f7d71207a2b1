#pragma once
// What the pages of an Ogg file say of its first stream's ends, beyond what a decoder tells:
// whether whole pages are missing before its first page of sound (damaged pages fail their
// checksum and are dropped, and the sound after them would otherwise count from the first page
// that is whole), and whether its last page, the one that closes the stream, is there (a file
// cut short, or whose last page is damaged, ends without it). Header-only: the readers of the
// program and of the plug-ins share it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/types.h>

namespace Bap {

struct OggEnds {
    bool found = false;       // whole pages of a stream were found
    int lostPages = 0;        // pages missing between the header pages and the first of sound
    bool closed = false;      // the stream's last whole page closes it (end-of-stream flag)
    int64_t lastGranule = -1; // the granule position of its last whole page
};

namespace oggpages {

inline uint32_t Crc(const uint8_t* data, size_t size, uint32_t crc = 0) {
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k)
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    for (size_t i = 0; i < size; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

inline uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct Page {
    uint8_t flags = 0;
    int64_t granule = 0;
    uint32_t serial = 0;
    uint32_t sequence = 0;
    size_t size = 0; // header and body
};

// The whole page (its checksum holds) at `at` of `bytes`, or false.
inline bool PageAt(const std::vector<uint8_t>& bytes, size_t at, Page& page) {
    if (at + 27 > bytes.size() || std::memcmp(bytes.data() + at, "OggS", 4) != 0 ||
        bytes[at + 4] != 0)
        return false;
    const size_t segments = bytes[at + 26];
    if (at + 27 + segments > bytes.size()) return false;
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i)
        body += bytes[at + 27 + i];
    const size_t size = 27 + segments + body;
    if (at + size > bytes.size()) return false;
    const uint8_t* p = bytes.data() + at;
    uint32_t crc = Crc(p, 22);
    static const uint8_t zero[4] = {};
    crc = Crc(zero, 4, crc);
    crc = Crc(p + 26, size - 26, crc);
    if (crc != Le32(p + 22)) return false;
    page.flags = p[5];
    uint64_t g = 0;
    for (int i = 7; i >= 0; --i)
        g = g << 8 | p[6 + i];
    page.granule = int64_t(g);
    page.serial = Le32(p + 14);
    page.sequence = Le32(p + 18);
    page.size = size;
    return true;
}

} // namespace oggpages

// Reads the first pages up to the first whole page of sound (a granule position other than 0,
// the header pages' own) and the last 256 KiB of the file. `path` is UTF-8.
inline OggEnds WalkOggEnds(const char* path) {
    using namespace oggpages;
    OggEnds ends;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "rb"), std::fclose);
    if (!file) return ends;
    std::FILE* f = file.get();
    if (::fseeko(f, 0, SEEK_END) != 0) return ends;
    const off_t size = ::ftello(f);
    if (size <= 0) return ends;
    auto read = [&](off_t from, size_t count, std::vector<uint8_t>& out) {
        out.resize(count);
        if (::fseeko(f, from, SEEK_SET) != 0) return false;
        out.resize(std::fread(out.data(), 1, count, f));
        return true;
    };
    // The start: headers, then the first page of sound, within the first MiB.
    std::vector<uint8_t> head;
    if (!read(0, size_t(std::min<off_t>(size, off_t(1) << 20)), head)) return ends;
    Page page;
    bool haveSerial = false;
    uint32_t serial = 0;
    int64_t lastHeader = -1;
    for (size_t at = 0; at + 27 <= head.size();) {
        if (!PageAt(head, at, page)) {
            ++at;
            continue;
        }
        at += page.size;
        if (!haveSerial) {
            if (!(page.flags & 0x02)) continue; // a stream begins with its first page
            haveSerial = true;
            serial = page.serial;
        } else if (page.serial != serial && (page.flags & 0x02)) {
            return OggEnds{}; // several streams side by side: nothing is said of them
        }
        if (page.serial != serial) continue;
        ends.found = true;
        if (page.granule == 0) {
            lastHeader = page.sequence;
            continue;
        }
        if (lastHeader >= 0 && int64_t(page.sequence) > lastHeader + 1)
            ends.lostPages =
                int(std::min<int64_t>(int64_t(page.sequence) - lastHeader - 1, 1000000));
        break;
    }
    if (!haveSerial) return ends;
    // The end: the last whole page of the stream.
    std::vector<uint8_t> tail;
    const off_t from = std::max<off_t>(0, size - (off_t(256) << 10));
    if (!read(from, size_t(size - from), tail)) return ends;
    for (size_t at = 0; at + 27 <= tail.size();) {
        if (!PageAt(tail, at, page)) {
            ++at;
            continue;
        }
        at += page.size;
        if (page.serial != serial) continue;
        ends.closed = (page.flags & 0x04) != 0;
        if (page.granule != -1) ends.lastGranule = page.granule;
    }
    return ends;
}

} // namespace Bap
