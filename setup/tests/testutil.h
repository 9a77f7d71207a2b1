#pragma once
// Helpers shared by the setup tests (the temporary folder comes from testsupport/): folders
// with a trailing slash, file reading and writing, running the reference tools in a working
// folder of our choice (no shell), and a tiny zip writer for archives no real tool would make.
#include "testsupport/support.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace SetupTest {

namespace fs = std::filesystem;

using testsupport::TempDir;

// A folder of `dir` as the setup code takes it: with a trailing slash.
inline std::string Slash(const TempDir& dir, const std::string& sub = {}) {
    return (dir.Path() / sub).string() + (sub.empty() || sub.back() != '/' ? "/" : "");
}

// Read in one piece: the packaged installer is tens of megabytes, and a character-at-a-time
// copy of it takes many seconds in an unoptimized build. A missing file reads as "".
inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    std::string data(static_cast<size_t>(std::max<std::streamoff>(size, 0)), '\0');
    in.seekg(0);
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return data;
}

inline void WriteFile(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Text that compresses: repeated lines with a counter, so deflate has work to do.
inline std::string SampleText(int lines, const std::string& seed = "line") {
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += seed + " " + std::to_string(i * 7919 % 1000) + "\n";
    return text;
}

// Writes zip archives entry by entry with whatever names, methods and declared sizes a test
// needs, including ones a real tool refuses to make.
struct ZipOptions {
    uint16_t method = 0;       // 0 stored, 8 deflated, anything else as given
    int64_t declaredSize = -1; // -1: the real size
    bool corruptCrc = false;
    uint32_t unixMode = 0;   // type and permission bits, as a Unix zip tool stores them
    std::string packed = {}; // the entry's data as stored, instead of compressing `data`
};

class ZipBuilder {
public:
    using Options = ZipOptions;
    void Add(const std::string& name, const std::string& data, Options options = {}) {
        std::string packed = data;
        if (options.method == 8) packed = Deflate(data);
        if (!options.packed.empty()) packed = options.packed;
        uLong crc =
            crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
        if (options.corruptCrc) crc ^= 1;
        const uint32_t size = options.declaredSize >= 0
                                  ? static_cast<uint32_t>(options.declaredSize)
                                  : static_cast<uint32_t>(data.size());
        Entry e{name,
                options.method,
                static_cast<uint32_t>(crc),
                static_cast<uint32_t>(packed.size()),
                size,
                static_cast<uint32_t>(bytes_.size()),
                options.unixMode};
        Put32(0x04034b50);
        Put16(20);
        Put16(0);
        Put16(e.method);
        Put16(0);
        Put16(0x5A21); // 2025-01-01
        Put32(e.crc);
        Put32(e.packed);
        Put32(e.size);
        Put16(static_cast<uint32_t>(name.size()));
        Put16(0);
        bytes_ += name + packed;
        entries_.push_back(e);
    }
    // A second directory entry named `name` for the data of entry `index`: the same bytes
    // extracted again under another name.
    void Alias(const std::string& name, size_t index) {
        Entry e = entries_.at(index);
        e.name = name;
        entries_.push_back(e);
    }
    [[nodiscard]] std::string Finish() {
        const uint32_t central = static_cast<uint32_t>(bytes_.size());
        for (const Entry& e : entries_) {
            Put32(0x02014b50);
            Put16(e.unixMode ? (3 << 8) | 20 : 20);
            Put16(20);
            Put16(0);
            Put16(e.method);
            Put16(0);
            Put16(0x5A21);
            Put32(e.crc);
            Put32(e.packed);
            Put32(e.size);
            Put16(static_cast<uint32_t>(e.name.size()));
            Put16(0);
            Put16(0);
            Put16(0);
            Put16(0);
            Put32(e.unixMode << 16);
            Put32(e.offset);
            bytes_ += e.name;
        }
        const uint32_t size = static_cast<uint32_t>(bytes_.size()) - central;
        Put32(0x06054b50);
        Put32(0);
        Put16(static_cast<uint32_t>(entries_.size()));
        Put16(static_cast<uint32_t>(entries_.size()));
        Put32(size);
        Put32(central);
        Put16(0);
        return bytes_;
    }

    static std::string Deflate(const std::string& data) {
        z_stream z{};
        deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    }

private:
    struct Entry {
        std::string name;
        uint16_t method;
        uint32_t crc, packed, size, offset, unixMode;
    };
    void Put16(uint32_t v) {
        bytes_ += static_cast<char>(v & 0xFF);
        bytes_ += static_cast<char>((v >> 8) & 0xFF);
    }
    void Put32(uint32_t v) {
        Put16(v & 0xFFFF);
        Put16(v >> 16);
    }
    std::string bytes_;
    std::vector<Entry> entries_;
};

} // namespace SetupTest
