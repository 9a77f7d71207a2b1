#pragma once
// The chunks of one stream of an AVI file, as its index lists them: where each lies and when it
// plays. A stream of packets (dwSampleSize 0) plays one chunk per dwScale/dwRate, empty chunks
// included; a stream of samples (dwSampleSize n) plays its bytes, n to a dwScale/dwRate. The
// index lies apart from the data, so it still places the chunks after damage to the data, and
// after bytes deleted from it (the RIFF header states the size the file had: every chunk after
// the deletion lies that much earlier).
#include <cstdint>
#include <string>
#include <vector>

namespace libav {

class AviChunks {
public:
    // Reads the index of stream `stream` (its place among the file's stream headers) of the
    // file open as `fd` (not closed, not moved): the OpenDML index, else the old one, else the
    // chunks found walking the data from its start (a file cut before its index). False when
    // the file is no AVI or holds no chunk of the stream.
    bool Read(int fd, int stream);

    // The time (in units of dwScale/dwRate, from the stream's start) of the chunk of `size`
    // bytes whose data begins at `pos` of the file as read; false when no such chunk of the
    // stream begins there.
    bool UnitsAt(int64_t pos, int64_t size, int64_t& units) const;
    // Whether `size` bytes at `pos` of the file as read lie inside one of the stream's chunks
    // (a packet the demultiplexer made of other bytes, such as the index read as chunks after
    // the data lost bytes, does not).
    bool Within(int64_t pos, int64_t size) const;
    // The time of the stream's chunk `n` that holds data (from 0); false when there is none.
    bool UnitsOfChunk(int64_t n, int64_t& units) const;
    // The time of the stream's last chunk that holds data, and how many units it plays;
    // false when there is none.
    bool LastUnits(int64_t& units, int64_t& span) const;
    // The place (where its data begins, in the file as written) of the last chunk that starts
    // at or before `units`; false when none does.
    bool PosBefore(int64_t units, int64_t& pos) const;

    uint32_t Scale() const { return scale_; }
    uint32_t Rate() const { return rate_; }
    bool Empty() const { return chunks_.empty(); }
    // Whether the file ends before the end its list of chunks states, without an index after
    // them: cut short.
    bool Cut() const { return walked_ && moviEnd_ > fileSize_; }
    // Whether the file holds an old index that lists something other than a chunk (its
    // entries damaged): the chunks were then found walking the data.
    bool IndexDamaged() const { return indexDamaged_; }

private:
    struct Chunk {
        int64_t pos = 0;   // where its data begins
        int64_t size = 0;  // its bytes
        int64_t units = 0; // when it plays
    };
    bool ReadHeaders(int fd, int stream);
    bool ReadOpenDml(int fd);
    bool ReadOldIndex(int fd, int64_t at);
    void WalkData(int fd);
    void Add(int64_t pos, int64_t size);

    uint32_t scale_ = 0, rate_ = 0, sampleSize_ = 0, start_ = 0;
    std::string tag_;              // the stream's chunk number, "01"
    std::vector<int64_t> indexes_; // the OpenDML index's chunks of chunk places
    int64_t movi_ = -1;            // the "movi" list's type code
    int64_t moviEnd_ = -1;         // where that list ends, as stated
    int64_t fileSize_ = 0;
    int64_t deleted_ = 0; // bytes the file lacks of its stated size
    int64_t count_ = 0, bytes_ = 0;
    bool walked_ = false;       // the chunks were found in the data
    bool indexDamaged_ = false; // an old index found, with an entry that is no chunk's
    std::vector<Chunk> chunks_;
};

} // namespace libav
