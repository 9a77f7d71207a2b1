#pragma once
// An in-process audio compression manager. Codecs are drivers registered into one process-wide
// table; callers open conversion streams between two wave format records, convert buffers
// through stream headers, and enumerate the format tags and formats each driver offers. The
// operations return the manager's result codes (0 success) and never throw.
//
// The built-in drivers are IMA ADPCM (tag 0x11), Microsoft ADPCM (0x02) and GSM 6.10 (0x31,
// WAV49 framing over libgsm) and MPEG audio layer III (0x55). Further drivers join with
// RegisterDriver.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Acm {

// ---- Records -------------------------------------------------------------------------------

#pragma pack(push, 1)
// The wave format record as it is stored in files: 18 bytes, then cbSize further bytes.
struct WaveFormatEx {
    uint16_t wFormatTag = 0;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;
    uint16_t cbSize = 0;
};
#pragma pack(pop)
static_assert(sizeof(WaveFormatEx) == 18);

// Conversion buffer pair. The caller fills the buffers and lengths, prepares the header once for
// them, and reads the used lengths after each convert.
struct StreamHeader {
    uint32_t cbStruct = sizeof(StreamHeader);
    uint32_t fdwStatus = 0;
    uintptr_t dwUser = 0;
    uint8_t* pbSrc = nullptr;
    uint32_t cbSrcLength = 0;
    uint32_t cbSrcLengthUsed = 0;
    uintptr_t dwSrcUser = 0;
    uint8_t* pbDst = nullptr;
    uint32_t cbDstLength = 0;
    uint32_t cbDstLengthUsed = 0;
    uintptr_t dwDstUser = 0;
    uintptr_t dwReservedDriver[10] = {};
};

struct FormatTagDetails {
    uint32_t cbStruct = sizeof(FormatTagDetails);
    uint32_t dwFormatTagIndex = 0;
    uint32_t dwFormatTag = 0;
    uint32_t cbFormatSize = 0; // largest record of this tag
    uint32_t fdwSupport = 0;
    uint32_t cFormats = 0;
    wchar_t szFormatTag[48] = {};
};

struct FormatDetails {
    uint32_t cbStruct = sizeof(FormatDetails);
    uint32_t dwFormatIndex = 0;
    uint32_t dwFormatTag = 0;
    uint32_t fdwSupport = 0;
    WaveFormatEx* pwfx = nullptr; // caller's buffer of cbwfx bytes
    uint32_t cbwfx = 0;
    wchar_t szFormat[128] = {};
};

// ---- Codes and flags -----------------------------------------------------------------------

enum Result : uint32_t {
    NoError = 0,
    Error = 1,
    InvalidHandle = 5,
    NoMemory = 7,
    NotSupported = 8,
    InvalidFlag = 10,
    InvalidParam = 11,
    NotPossible = 512,
    Busy = 513,
    Unprepared = 514,
};

enum : uint32_t {
    StreamOpenQuery = 0x1,
    StreamOpenNonRealtime = 0x4,
    StreamSizeSource = 0x0,      // given source bytes, how many destination bytes
    StreamSizeDestination = 0x1, // given destination bytes, how many source bytes
    ConvertBlockAlign = 0x4,
    ConvertStart = 0x10,
    ConvertEnd = 0x20,
    HeaderDone = 0x10000,
    HeaderPrepared = 0x20000,
    HeaderInQueue = 0x100000,
    FormatTagDetailsIndex = 0x0,
    FormatTagDetailsTag = 0x1,
    FormatTagDetailsLargestSize = 0x2,
    FormatDetailsIndex = 0x0,
    FormatDetailsFormat = 0x1,
    SupportCodec = 0x1,
    SupportConverter = 0x2,
    MetricMaxSizeFormat = 50,
};

enum : uint16_t {
    TagPcm = 0x0001,
    TagMsAdpcm = 0x0002,
    TagIeeeFloat = 0x0003,
    TagALaw = 0x0006,
    TagMuLaw = 0x0007,
    TagImaAdpcm = 0x0011,
    TagGsm610 = 0x0031,
    TagMpegLayer3 = 0x0055,
    TagExtensible = 0xFFFE,
};

// ---- Drivers -------------------------------------------------------------------------------

// One open conversion of a driver. Convert reads pbSrc/cbSrcLength and fills pbDst up to
// cbDstLength, setting both used lengths. With ConvertBlockAlign only whole source blocks are
// used; with ConvertEnd a trailing part block is used too.
class StreamCodec {
public:
    virtual ~StreamCodec() = default;
    virtual uint32_t Size(uint32_t bytes, uint32_t& out, uint32_t flags) = 0;
    virtual uint32_t Convert(StreamHeader& header, uint32_t flags) = 0;
    virtual uint32_t Reset() { return NoError; }
};

// A codec driver. Format tags are enumerated by index; PCM is the other side of every stream
// and is not listed as a tag of its own.
class Driver {
public:
    virtual ~Driver() = default;
    virtual uint32_t Support() const { return SupportCodec; }
    virtual uint32_t FormatTagDetails(FormatTagDetails& details, uint32_t flags) = 0;
    virtual uint32_t FormatDetails(FormatDetails& details, uint32_t flags) = 0;
    // Opens a stream from src to dst, or answers whether it could (StreamOpenQuery: `out` stays
    // empty). NotPossible when the driver does not convert between the two.
    virtual uint32_t OpenStream(const WaveFormatEx& src, const WaveFormatEx& dst, uint32_t flags,
                                std::unique_ptr<StreamCodec>& out) = 0;
};

using DriverHandle = Driver*; // null: let the manager choose among all drivers
struct Stream;
using StreamHandle = Stream*;

// Adds a driver to the process-wide table (after the built-in ones). The table owns it and keeps
// it for the life of the process; the handle stays valid.
DriverHandle RegisterDriver(std::unique_ptr<Driver> driver);
// The registered drivers in table order.
std::vector<DriverHandle> Drivers();

// ---- Manager calls -------------------------------------------------------------------------

uint32_t StreamOpen(StreamHandle* out, DriverHandle driver, const WaveFormatEx* src,
                    const WaveFormatEx* dst, uint32_t flags);
uint32_t StreamClose(StreamHandle stream, uint32_t flags);
uint32_t StreamReset(StreamHandle stream, uint32_t flags);
uint32_t StreamSize(StreamHandle stream, uint32_t bytes, uint32_t* out, uint32_t flags);
uint32_t StreamPrepareHeader(StreamHandle stream, StreamHeader* header, uint32_t flags);
uint32_t StreamUnprepareHeader(StreamHandle stream, StreamHeader* header, uint32_t flags);
uint32_t StreamConvert(StreamHandle stream, StreamHeader* header, uint32_t flags);

// Format tag and format details. With a null driver the first driver that knows the tag answers
// (FormatTagDetailsTag, FormatDetailsFormat); index queries need a driver.
uint32_t GetFormatTagDetails(DriverHandle driver, FormatTagDetails* details, uint32_t flags);
uint32_t GetFormatDetails(DriverHandle driver, FormatDetails* details, uint32_t flags);
// MetricMaxSizeFormat: the largest format record of any driver, in bytes.
uint32_t Metrics(uint32_t metric, uint32_t* out);

// Size in bytes of a record: 16 for PCM, otherwise 18 + cbSize.
inline uint32_t RecordSize(const WaveFormatEx& wfx) {
    return wfx.wFormatTag == TagPcm ? 16u : 18u + wfx.cbSize;
}

} // namespace Acm
