#pragma once
// What the pages of an Ogg file say of its first stream's ends, beyond what a decoder tells:
// whether whole pages are missing before its first page of sound (damaged pages fail their
// checksum and are dropped, and the sound after them would otherwise count from the first page
// that is whole), and whether its last page, the one that closes the stream (in a chained file,
// the last link's), is there (a file cut short, or whose last page is damaged, ends without
// it). Header-only: the readers of the program and of the plug-ins share it.
#include <algorithm>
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
    int64_t lastGranule = -1; // the granule position of the file's last whole page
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
    // The end: the last whole page of the file. It closes the last link of a chained file (one
    // stream after another, each with a serial number of its own), which ends the sound as
    // much as the first stream does in a file of one.
    std::vector<uint8_t> tail;
    const off_t from = std::max<off_t>(0, size - (off_t(256) << 10));
    if (!read(from, size_t(size - from), tail)) return ends;
    for (size_t at = 0; at + 27 <= tail.size();) {
        if (!PageAt(tail, at, page)) {
            ++at;
            continue;
        }
        at += page.size;
        ends.closed = (page.flags & 0x04) != 0;
        if (page.granule != -1) ends.lastGranule = page.granule;
    }
    return ends;
}

// A page presented with another serial number than it holds, and the checksum that goes with it.
struct OggRenumbered {
    int64_t offset = 0; // of the page in the file
    uint8_t serial[4] = {};
    uint8_t crc[4] = {};
};

// A chained file (one stream after another) whose later link begins with a serial number an
// earlier link used is not a valid chain, and a decoder takes the two for one stream. Walks
// every page header of `f` and returns, in the order of the file, the pages of such links
// renumbered with a serial number the file does not use, so that each link reads as a stream
// of its own; empty for any other file. Page sizes stay, so offsets in the file stay true.
// Pages are walked by their headers; after damage the walk looks for the next page. A page
// that begins a stream counts only when its checksum holds.
inline std::vector<OggRenumbered> RenumberRepeatedLinks(std::FILE* f) {
    using namespace oggpages;
    struct Header {
        int64_t offset;
        uint32_t serial;
        uint32_t crc;
        uint32_t size;
        bool begins;
    };
    std::vector<Header> pages;
    std::vector<uint8_t> buffer(1 << 16);
    int64_t at = 0;
    for (;;) {
        uint8_t h[27 + 255];
        if (::fseeko(f, off_t(at), SEEK_SET) != 0) break;
        if (std::fread(h, 1, 27, f) < 27) break;
        if (std::memcmp(h, "OggS", 4) != 0 || h[4] != 0) {
            // Lost: on to the next capture pattern.
            int64_t from = at + 1;
            bool found = false;
            while (!found) {
                if (::fseeko(f, off_t(from), SEEK_SET) != 0) break;
                const size_t n = std::fread(buffer.data(), 1, buffer.size(), f);
                if (n < 4) break;
                for (size_t i = 0; i + 4 <= n && !found; ++i)
                    if (std::memcmp(buffer.data() + i, "OggS", 4) == 0) {
                        at = from + int64_t(i);
                        found = true;
                    }
                if (!found) from += int64_t(n - 3);
            }
            if (!found) break;
            continue;
        }
        const size_t segments = h[26];
        if (std::fread(h + 27, 1, segments, f) != segments) break;
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i)
            body += h[27 + i];
        Header page{at, Le32(h + 14), Le32(h + 22), uint32_t(27 + segments + body), false};
        if (h[5] & 0x02) {
            std::vector<uint8_t> whole(page.size);
            Page checked;
            page.begins = ::fseeko(f, off_t(at), SEEK_SET) == 0 &&
                          std::fread(whole.data(), 1, whole.size(), f) == whole.size() &&
                          PageAt(whole, 0, checked);
        }
        pages.push_back(page);
        at += page.size;
    }
    std::vector<OggRenumbered> renumbered;
    std::vector<uint32_t> inFile;
    for (const Header& page : pages)
        inFile.push_back(page.serial);
    std::sort(inFile.begin(), inFile.end());
    uint32_t next = 0x4C494E4Bu; // the first serial number tried for a renumbered link
    auto fresh = [&] {
        while (std::binary_search(inFile.begin(), inFile.end(), next))
            ++next;
        const uint32_t serial = next++;
        inFile.insert(std::upper_bound(inFile.begin(), inFile.end(), serial), serial);
        return serial;
    };
    std::vector<uint32_t> earlier;                   // serials of the links before
    std::vector<std::pair<uint32_t, uint32_t>> link; // this link's: held, presented
    bool inHeaders = false;
    for (const Header& page : pages) {
        if (page.begins) {
            if (!inHeaders) {
                // A new link: the streams of the one before are done.
                for (const auto& [held, presented] : link)
                    earlier.push_back(presented);
                link.clear();
            }
            inHeaders = true;
            const bool used =
                std::find(earlier.begin(), earlier.end(), page.serial) != earlier.end();
            const bool twice = std::any_of(link.begin(), link.end(),
                                           [&](const auto& s) { return s.first == page.serial; });
            if (!twice) link.emplace_back(page.serial, used ? fresh() : page.serial);
        } else {
            inHeaders = false;
        }
        const auto it = std::find_if(link.begin(), link.end(),
                                     [&](const auto& s) { return s.first == page.serial; });
        if (it == link.end() || it->second == page.serial) continue;
        // The checksum holds no initial value nor final inversion: it is linear, and the
        // change of the serial number changes it by the checksum of the change alone.
        const uint32_t change = page.serial ^ it->second;
        uint8_t delta[4];
        for (int i = 0; i < 4; ++i)
            delta[i] = uint8_t(change >> (8 * i));
        static const std::vector<uint8_t> zeros(65536);
        uint32_t crc = Crc(delta, 4);
        crc = Crc(zeros.data(), page.size - 18, crc);
        crc ^= page.crc;
        OggRenumbered r;
        r.offset = page.offset;
        for (int i = 0; i < 4; ++i) {
            r.serial[i] = uint8_t(it->second >> (8 * i));
            r.crc[i] = uint8_t(crc >> (8 * i));
        }
        renumbered.push_back(r);
    }
    return renumbered;
}

// Lays the renumbered pages' serial numbers and checksums over `count` bytes read at `from`.
inline void LayRenumbered(const std::vector<OggRenumbered>& pages, int64_t from, uint8_t* bytes,
                          size_t count) {
    const int64_t to = from + int64_t(count);
    auto it = std::lower_bound(pages.begin(), pages.end(), from - 26,
                               [](const OggRenumbered& p, int64_t o) { return p.offset < o; });
    for (; it != pages.end() && it->offset < to; ++it)
        for (int i = 0; i < 4; ++i) {
            const int64_t serial = it->offset + 14 + i, crc = it->offset + 22 + i;
            if (serial >= from && serial < to) bytes[serial - from] = it->serial[i];
            if (crc >= from && crc < to) bytes[crc - from] = it->crc[i];
        }
}

} // namespace Bap
