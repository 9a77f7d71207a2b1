#pragma once
// The encoder library interface of "liblame_enc.so": plain C functions over one encoder
// stream, the records they exchange, and their result codes. The library is loaded by name at
// run time; this header is all its users and the library itself share.
#include <cstdint>

namespace LameEnc {

inline constexpr const char* LibraryName = "liblame_enc.so";

enum Result : uint32_t {
    Ok = 0,
    InvalidFormat = 1,
    InvalidFormatParameters = 2,
    NoMoreHandles = 3,
    InvalidHandle = 4,
    BufferTooSmall = 5
};

enum ConfigKind : uint32_t { ConfigMp3 = 0, ConfigLame = 256 };

#pragma pack(push, 1)
// What beVersion reports.
struct Version {
    uint8_t dllMajor = 0;
    uint8_t dllMinor = 0;
    uint8_t engineMajor = 0;
    uint8_t engineMinor = 0;
    uint8_t day = 0, month = 0;
    uint16_t year = 0;
    char homepage[129] = {};
    uint8_t alphaLevel = 0, betaLevel = 0, mmxEnabled = 0;
    uint8_t reserved[125] = {};
};

// The configuration record of beInitStream: 331 bytes, zero-filled before use. Kind ConfigLame
// uses the fields from `version` on; kind ConfigMp3 the older layout in `mp3`.
struct Config {
    uint32_t kind;
    union {
        struct {
            uint32_t sampleRate;
            uint8_t mode;
            uint16_t kbps;
            int32_t privateBit, crc, copyright, original;
        } mp3;
        struct {
            uint32_t version; // 1
            uint32_t size;    // 327
            uint32_t sampleRate;
            uint32_t resampleRate;
            int32_t mode; // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
            uint32_t kbps;
            uint32_t maxKbps;
            int32_t preset;       // 2 high quality, 5 very high quality
            uint32_t mpegVersion; // 1 MPEG-1, 0 MPEG-2 and 2.5
            uint32_t psyModel;
            uint32_t emphasis;
            int32_t privateBit, crc, copyright, original;
            int32_t writeVbrHeader;
            int32_t enableVbr;
            int32_t vbrQuality;
            uint8_t rest[255];
        } lame;
    };
};
#pragma pack(pop)
static_assert(sizeof(Config) == 331);

using Stream = uintptr_t;
using VersionFunc = void (*)(Version*);
using InitStreamFunc = uint32_t (*)(Config*, uint32_t* samples, uint32_t* bufferBytes, Stream*);
using EncodeChunkFunc = uint32_t (*)(Stream, uint32_t samples, int16_t* pcm, uint8_t* out,
                                     uint32_t* outBytes);
using DeinitStreamFunc = uint32_t (*)(Stream, uint8_t* out, uint32_t* outBytes);
using CloseStreamFunc = uint32_t (*)(Stream);
using WriteVbrHeaderFunc = uint32_t (*)(const char* path);

} // namespace LameEnc
