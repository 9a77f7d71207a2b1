#pragma once
// The block through which the installer finds and checks the archive appended to its own
// executable. The compiled installer carries the version text and zeros; the packaging step
// (setup/pack) finds the block by its marker and fills in the four numbers.
#include <cstdint>
#include <string>

namespace Setup {

struct Details {
    char version[16];       // NUL-padded product version
    uint32_t crc32;         // CRC-32 of the archive bytes
    uint32_t estimatedSize; // installed size in bytes
    uint32_t archiveOffset; // file offset of the archive inside the installer
    uint32_t archiveLength; // byte length of the archive
};
static_assert(sizeof(Details) == 32);

// The 16 bytes in front of the block in the executable; they occur nowhere else in it.
inline constexpr char DetailsMarker[16] = {'#', 'C', 'M', 'S', 'E', 'T', 'U', 'P',
                                           '-', 'D', 'E', 'T', 'A', 'I', 'L', '#'};

// The block as the running installer carries it (read afresh, never constant-folded).
Details CurrentDetails();
std::string DetailsVersion(const Details& details);

} // namespace Setup
