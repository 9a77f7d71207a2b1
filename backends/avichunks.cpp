/*
 * Lists where the chunks of one AVI stream lie in the file and at which unit each plays, then
 * answers lookups on that list. Read must come first: it takes the headers, tries the indexes,
 * walks the data itself when they yield nothing, and sorts the result by position. Chunks enter
 * through Add, whose running totals give them their units. Positions are those of a chunk's
 * payload, not of its 8-byte header. deleted_, the number of bytes the file is short of its stated
 * size, lets lookups match positions in a shortened file.
 */
#include "backends/avichunks.h"

#include <algorithm>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace libav {

namespace {

// Built byte by byte, so neither the host's byte order nor the alignment of p matters. The casts
// come before the shifts because a promoted int could be shifted into its sign bit.
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t Le64(const uint8_t* p) {
    return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32;
}

// All or nothing: pread may return fewer bytes than asked, so it is repeated until n are in; end
// of file or an error gives false. The descriptor's own file position does not move.
bool ReadAt(int fd, int64_t at, void* to, size_t n) {
    if (at < 0) return false;
    size_t done = 0;
    while (done < n) {
        const ssize_t got =
            ::pread(fd, static_cast<uint8_t*>(to) + done, n - done, off_t(at + int64_t(done)));
        if (got <= 0) return false;
        done += size_t(got);
    }
    return true;
}

// A chunk code as writers make them: letters, digits and blanks.
bool Code(const uint8_t* p) {
    for (int i = 0; i < 4; ++i)
        if (!((p[i] >= '0' && p[i] <= '9') || (p[i] >= 'a' && p[i] <= 'z') ||
              (p[i] >= 'A' && p[i] <= 'Z') || p[i] == ' '))
            return false;
    return true;
}

// Bounds the memory that counts read from a file can demand: 16777216 chunks, or 256 MiB of
// 16-byte index entries.
constexpr int64_t kMaxChunks = int64_t(1) << 24;

} // namespace

bool AviChunks::Read(int fd, int stream) {
    chunks_.clear();
    indexes_.clear();
    // Add numbers chunks from these totals, so they go back to zero before another source fills
    // the list.
    count_ = bytes_ = 0;
    walked_ = indexDamaged_ = false;
    // The stream number must fit the two digits of a chunk code, and a zero scale or rate gives no
    // time base.
    if (stream < 0 || stream > 99 || !ReadHeaders(fd, stream) || scale_ == 0 || rate_ == 0)
        return false;
    // (Each index is checked whole: one that does not hold together is left for the data.)
    if (!indexes_.empty() && !ReadOpenDml(fd)) chunks_.clear();
    if (chunks_.empty()) {
        count_ = bytes_ = 0;
        bool found = false;
        // The index follows the data list. If bytes were removed before it, it now lies that much
        // earlier, so both places are tried.
        for (const int64_t at : {moviEnd_, moviEnd_ - deleted_})
            if (!found && at > movi_ && ReadOldIndex(fd, at)) found = true;
        // A failed attempt may have added entries before it stopped; they must go, since an empty
        // list is what starts the walk.
        if (!found) chunks_.clear();
        if (found) indexDamaged_ = false;
    }
    walked_ = chunks_.empty();
    if (walked_) {
        count_ = bytes_ = 0;
        WalkData(fd);
    }
    // UnitsAt and Within search by position in halves, so they depend on this order.
    std::stable_sort(chunks_.begin(), chunks_.end(),
                     [](const Chunk& a, const Chunk& b) { return a.pos < b.pos; });
    // A writer that keeps a stream of packets to its time with empty chunks may write the
    // first packet before any of them, whatever its time (sound that starts after a picture):
    // a first packet further from the next than the packets after it keep apart plays one of
    // their steps before the next.
    if (sampleSize_ == 0) {
        std::vector<size_t> full;
        for (size_t k = 0; k < chunks_.size() && full.size() < 3; ++k)
            if (chunks_[k].size > 0) full.push_back(k);
        if (full.size() == 3) {
            // Units 0, 10 and 11 give a step of 1 and a first gap of 10, so the first packet moves
            // to 9. Units 0, 1 and 2 stay as they are.
            const int64_t step = chunks_[full[2]].units - chunks_[full[1]].units;
            if (step > 0 && chunks_[full[1]].units - chunks_[full[0]].units > step)
                chunks_[full[0]].units = chunks_[full[1]].units - step;
        }
    }
    return !chunks_.empty();
}

bool AviChunks::ReadHeaders(int fd, int stream) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    fileSize_ = int64_t(st.st_size);
    uint8_t h[12];
    if (!ReadAt(fd, 0, h, 12) || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "AVI ", 4))
        return false;
    const int64_t stated = int64_t(Le32(h + 4)) + 8;
    // The size field leaves out its own 8-byte header. A stated total of 1000 in a file of 900
    // bytes gives 100; a file as long as stated, or longer, gives 0.
    deleted_ = stated > fileSize_ ? stated - fileSize_ : 0;
    // Stream 3 gives "03", the first two characters of its chunk codes.
    tag_ = {char('0' + stream / 10), char('0' + stream % 10)};
    // The lists of the first RIFF: the header list's stream lists, then the data.
    int streams = 0;
    bool found = false;
    const int64_t end = std::min(stated, fileSize_);
    for (int64_t at = 12; at + 8 <= end;) {
        uint8_t c[12];
        if (!ReadAt(fd, at, c, 12)) break;
        const int64_t size = Le32(c + 4);
        if (std::memcmp(c, "LIST", 4) == 0 && std::memcmp(c + 8, "hdrl", 4) == 0) {
            for (int64_t in = at + 12; in + 8 <= at + 8 + size;) {
                uint8_t l[12];
                if (!ReadAt(fd, in, l, 12)) break;
                const int64_t lsize = Le32(l + 4);
                if (std::memcmp(l, "LIST", 4) == 0 && std::memcmp(l + 8, "strl", 4) == 0) {
                    // Only stream lists are counted, in file order, so the number asked for is the
                    // place of the list within the header list.
                    if (streams++ == stream) {
                        for (int64_t s = in + 12; s + 8 <= in + 8 + lsize;) {
                            uint8_t e[8];
                            if (!ReadAt(fd, s, e, 8)) break;
                            const int64_t esize = Le32(e + 4);
                            uint8_t b[64] = {};
                            if (std::memcmp(e, "strh", 4) == 0 && esize >= 48 &&
                                ReadAt(fd, s + 8, b, 48)) {
                                scale_ = Le32(b + 20);
                                rate_ = Le32(b + 24);
                                start_ = Le32(b + 28);
                                sampleSize_ = Le32(b + 44);
                                found = true;
                            }
                            // The OpenDML index of indexes: where each chunk of places lies.
                            if (std::memcmp(e, "indx", 4) == 0 && esize >= 24 &&
                                ReadAt(fd, s + 8, b, 24) && b[3] == 0 && Le32(b) == 4) {
                                const int64_t n = Le32(b + 4);
                                // The count comes from the file, so it is capped at 4096 entries,
                                // 65536 bytes in all. Only the 64-bit position that starts each
                                // entry is kept, and zero positions are left out.
                                std::vector<uint8_t> entries(size_t(std::min<int64_t>(n, 4096)) *
                                                             16);
                                if (ReadAt(fd, s + 8 + 24, entries.data(), entries.size()))
                                    for (size_t k = 0; k + 16 <= entries.size(); k += 16)
                                        if (const uint64_t where = Le64(&entries[k]); where > 0)
                                            indexes_.push_back(int64_t(where));
                            }
                            // Chunks are padded to an even length that the size does not include:
                            // a size of 5 moves on by 14 bytes, 8 of header, 5 of data and 1 of
                            // padding.
                            s += 8 + esize + (esize & 1);
                        }
                    }
                }
                in += 8 + lsize + (lsize & 1);
            }
        } else if (std::memcmp(c, "LIST", 4) == 0 && std::memcmp(c + 8, "movi", 4) == 0) {
            // Points at the "movi" code, not past it, because index offsets may count from there.
            // The first chunk is 4 bytes further on.
            movi_ = at + 8;
            moviEnd_ = at + 8 + size;
            break;
        }
        at += 8 + size + (size & 1);
    }
    return found && movi_ > 0;
}

void AviChunks::Add(int64_t pos, int64_t size) {
    // Must be called in playing order, as the units come from what was added before. With a start
    // of 0 and a sample size of 4, chunks of 4000 and 2000 bytes get units 0 and 1000. With a
    // sample size of 0 each chunk counts as one, even an empty one, which so holds its place in
    // time.
    chunks_.push_back(Chunk{pos, size, start_ + (sampleSize_ > 0 ? bytes_ / sampleSize_ : count_)});
    ++count_;
    bytes_ += size;
}

bool AviChunks::ReadOpenDml(int fd) {
    for (const int64_t at : indexes_) {
        uint8_t h[32];
        if (!ReadAt(fd, at, h, 32) || h[8 + 3] != 1 || Le32(h + 8) != 2 ||
            std::memcmp(h + 16, tag_.data(), 2) != 0)
            return false;
        const int64_t n = Le32(h + 12);
        const int64_t base = int64_t(Le64(h + 20));
        if (n < 0 || int64_t(chunks_.size()) + n > kMaxChunks) return false;
        std::vector<uint8_t> entries(static_cast<size_t>(n) * 8);
        if (!ReadAt(fd, at + 32, entries.data(), entries.size())) return false;
        for (size_t k = 0; k < entries.size(); k += 8)
            Add(base + Le32(&entries[k]), Le32(&entries[k + 4]) & 0x7FFFFFFF);
    }
    return !chunks_.empty();
}

bool AviChunks::ReadOldIndex(int fd, int64_t at) {
    uint8_t h[8];
    if (!ReadAt(fd, at, h, 8) || std::memcmp(h, "idx1", 4) != 0) return false;
    const int64_t size = Le32(h + 4);
    // Checked before the buffer is allocated, so a size that overruns the file or is no whole
    // number of entries costs no memory.
    if (size % 16 != 0 || size / 16 > kMaxChunks || at + 8 + size > fileSize_) return false;
    std::vector<uint8_t> entries(static_cast<size_t>(size));
    if (!ReadAt(fd, at + 8, entries.data(), entries.size())) return false;
    // Offsets count from the "movi" code or from the file's start: whichever finds the chunks'
    // codes where the entries say (before bytes deleted, or after).
    int relative = 0, absolute = 0;
    // The first 32 entries are enough to choose. When deleted_ is 0 both passes test the same
    // place, which doubles both scores alike and leaves the choice unchanged.
    for (size_t k = 0; k < entries.size() && k < 32 * 16; k += 16) {
        const int64_t offset = Le32(&entries[k + 8]);
        for (const int64_t shift : {int64_t(0), deleted_}) {
            uint8_t code[4];
            if (ReadAt(fd, movi_ + offset - shift, code, 4) &&
                std::memcmp(code, &entries[k], 4) == 0)
                ++relative;
            if (ReadAt(fd, offset - shift, code, 4) && std::memcmp(code, &entries[k], 4) == 0)
                ++absolute;
        }
    }
    // A tie, even at no matches, goes to offsets from "movi". The shift is not applied here:
    // positions stay as the index states them, and the lookups allow for it.
    const int64_t base = relative >= absolute ? movi_ : 0;
    for (size_t k = 0; k < entries.size(); k += 16) {
        // An entry that is no chunk's: the index is damaged.
        if (!Code(&entries[k])) {
            indexDamaged_ = true;
            return false;
        }
        if (std::memcmp(&entries[k], tag_.data(), 2) != 0 || entries[k + 2] < 'a') continue;
        // The offset leads to the chunk's header, so 8 more reach the payload: with movi_ at 2008,
        // offset 4 gives 2020.
        Add(base + Le32(&entries[k + 8]) + 8, Le32(&entries[k + 12]));
    }
    return !chunks_.empty();
}

void AviChunks::WalkData(int fd) {
    const int64_t end = std::min(moviEnd_, fileSize_);
    for (int64_t at = movi_ + 4; at + 8 <= end && int64_t(chunks_.size()) < kMaxChunks;) {
        uint8_t h[12];
        if (!ReadAt(fd, at, h, 8) || !Code(h)) return;
        const int64_t size = Le32(h + 4);
        if (std::memcmp(h, "LIST", 4) == 0) {
            // Steps over the list's header only, so the chunks grouped inside it are walked too.
            at += 12;
            continue;
        }
        // Other streams' chunks are passed over by their size and do not advance the count.
        if (std::memcmp(h, tag_.data(), 2) == 0 && h[2] >= 'a') Add(at + 8, size);
        at += 8 + size + (size & 1);
    }
}

bool AviChunks::UnitsAt(int64_t pos, int64_t size, int64_t& units) const {
    for (const int64_t shift : {int64_t(0), deleted_}) {
        const auto found = std::lower_bound(chunks_.begin(), chunks_.end(), pos + shift,
                                            [](const Chunk& c, int64_t p) { return c.pos < p; });
        // Size must match as well as position, so a read that starts at a chunk but covers only
        // part of it is not taken for the chunk.
        if (found != chunks_.end() && found->pos == pos + shift && found->size == size) {
            units = found->units;
            return true;
        }
        // With nothing deleted the second shift would repeat the same search.
        if (shift == deleted_) break;
    }
    return false;
}

bool AviChunks::Within(int64_t pos, int64_t size) const {
    for (const int64_t shift : {int64_t(0), deleted_}) {
        auto found = std::upper_bound(chunks_.begin(), chunks_.end(), pos + shift,
                                      [](int64_t p, const Chunk& c) { return p < c.pos; });
        // The last chunk starting at or before the position is the only one looked at. For a chunk
        // at 1000 of 500 bytes, 300 bytes from 1200 end at 1500 and fit; 301 do not.
        if (found != chunks_.begin() && pos + shift + size <= (--found)->pos + found->size)
            return true;
        if (shift == deleted_) break;
    }
    return false;
}

bool AviChunks::UnitsOfChunk(int64_t n, int64_t& units) const {
    for (const Chunk& c : chunks_)
        if (c.size > 0 && n-- == 0) {
            units = c.units;
            return true;
        }
    return false;
}

bool AviChunks::LastUnits(int64_t& units, int64_t& span) const {
    for (auto c = chunks_.rbegin(); c != chunks_.rend(); ++c)
        if (c->size > 0) {
            units = c->units;
            // The units the last chunk with data covers: 4000 bytes at a sample size of 4 span
            // 1000, and a packet spans 1.
            span = sampleSize_ > 0 ? c->size / sampleSize_ : 1;
            return true;
        }
    return false;
}

bool AviChunks::PosBefore(int64_t units, int64_t& pos) const {
    auto found = std::upper_bound(chunks_.begin(), chunks_.end(), units,
                                  [](int64_t u, const Chunk& c) { return u < c.units; });
    while (found != chunks_.begin()) {
        --found;
        // Empty chunks hold no data to start reading from, so the search steps back over them;
        // false if none with data is left.
        if (found->size > 0) {
            pos = found->pos;
            return true;
        }
    }
    return false;
}

} // namespace libav
