/*
 * Routes compression calls to registered drivers and supplies the conversion and format-listing
 * code that block codecs share. A stream opens on the first driver that accepts the pair of
 * records, and later calls go straight to the codec that driver made. Buffers travel in a header
 * that has to be prepared before it is converted and unprepared afterwards, with its status bits
 * carrying that state between calls. For block codecs, the driver base picks the direction and
 * checks the record, and the block stream then moves data in whole blocks. The driver table is the
 * one piece of process-wide state; its lock covers adding and listing, not the driver calls
 * themselves.
 */
#include "platform/acm/acm.h"

#include "platform/acm/block.h"
#include "platform/acm/drivers.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

namespace Acm {

// What a stream handle points to. It owns the codec, so deleting the stream ends the conversion,
// while the driver pointer is borrowed from the table.
struct Stream {
    Driver* driver = nullptr;
    std::unique_ptr<StreamCodec> codec;
};

namespace {

// The driver table. Drivers are only ever added, so handles stay valid without holding the lock.
struct DriverTable {
    std::mutex lock;
    // Held by pointer so that growth of the vector moves the pointers and not the drivers; handles
    // already given out keep their addresses.
    std::vector<std::unique_ptr<Driver>> drivers;

    // The order matters: a call with a null driver tries the drivers in this order, and registered
    // ones come after these.
    DriverTable() {
        drivers.push_back(Detail::NewImaAdpcmDriver());
        drivers.push_back(Detail::NewMsAdpcmDriver());
        drivers.push_back(Detail::NewGsmDriver());
        drivers.push_back(Detail::NewMpegLayer3Driver());
    }
};

// Built on first use, so a driver can be registered from another file's static initialiser
// whatever the initialisation order.
DriverTable& Table() {
    static DriverTable table;
    return table;
}

bool SaneRecord(const WaveFormatEx* wfx) {
    return wfx && wfx->nChannels > 0 && wfx->nSamplesPerSec > 0;
}

// Prepared lengths are kept in the header's driver words so that a convert can check that the
// caller stays inside the buffers it prepared.
constexpr int kPreparedSrc = 0;
constexpr int kPreparedDst = 1;

} // namespace

DriverHandle RegisterDriver(std::unique_ptr<Driver> driver) {
    if (!driver) return nullptr;
    auto& table = Table();
    std::lock_guard guard(table.lock);
    table.drivers.push_back(std::move(driver));
    return table.drivers.back().get();
}

// Returns a snapshot taken under the lock. Callers loop over it unlocked, so a driver may itself
// call back into the table without deadlock; drivers added meanwhile are not in the copy.
std::vector<DriverHandle> Drivers() {
    auto& table = Table();
    std::lock_guard guard(table.lock);
    std::vector<DriverHandle> list;
    for (auto& d : table.drivers)
        list.push_back(d.get());
    return list;
}

// Tries the given driver, or every driver in table order, until one returns NoError. When none
// does, the result is that of the last one tried. `out` may be null for a query, which creates no
// stream.
uint32_t StreamOpen(StreamHandle* out, DriverHandle driver, const WaveFormatEx* src,
                    const WaveFormatEx* dst, uint32_t flags) {
    // Cleared before any check, so that each failure leaves the caller with a null handle.
    if (out) *out = nullptr;
    if (!SaneRecord(src) || !SaneRecord(dst)) return InvalidParam;
    bool query = (flags & StreamOpenQuery) != 0;
    if (!query && !out) return InvalidParam;
    std::vector<DriverHandle> candidates;
    if (driver)
        candidates.push_back(driver);
    else
        candidates = Drivers();
    uint32_t result = NotPossible;
    for (Driver* d : candidates) {
        std::unique_ptr<StreamCodec> codec;
        // Driver exceptions become result codes here, and the search goes on with the next
        // candidate.
        try {
            result = d->OpenStream(*src, *dst, flags, codec);
        } catch (const std::bad_alloc&) {
            result = NoMemory;
        } catch (...) {
            result = Error;
        }
        if (result != NoError) continue;
        if (query) return NoError;
        // A driver that reports success without a codec ends the search, since a stream must have
        // a codec for the later calls to use.
        if (!codec) return Error;
        auto* stream = new (std::nothrow) Stream;
        if (!stream) return NoMemory;
        stream->driver = d;
        stream->codec = std::move(codec);
        *out = stream;
        return NoError;
    }
    return result;
}

uint32_t StreamClose(StreamHandle stream, uint32_t) {
    if (!stream) return InvalidHandle;
    delete stream;
    return NoError;
}

uint32_t StreamReset(StreamHandle stream, uint32_t) {
    if (!stream) return InvalidHandle;
    return stream->codec->Reset();
}

uint32_t StreamSize(StreamHandle stream, uint32_t bytes, uint32_t* out, uint32_t flags) {
    if (!stream) return InvalidHandle;
    // StreamSizeDestination is the one flag bit accepted. `out` is written on success alone.
    if (!out || (flags & ~1u)) return InvalidParam;
    uint32_t size = 0;
    uint32_t r = stream->codec->Size(bytes, size, flags);
    if (r == NoError) *out = size;
    return r;
}

uint32_t StreamPrepareHeader(StreamHandle stream, StreamHeader* header, uint32_t) {
    if (!stream) return InvalidHandle;
    if (!header || header->cbStruct < sizeof(StreamHeader) || !header->pbSrc || !header->pbDst)
        return InvalidParam;
    // Preparing twice succeeds but keeps the lengths recorded the first time; to prepare larger
    // buffers, unprepare the header first.
    if (header->fdwStatus & HeaderPrepared) return NoError;
    header->dwReservedDriver[kPreparedSrc] = header->cbSrcLength;
    header->dwReservedDriver[kPreparedDst] = header->cbDstLength;
    header->fdwStatus = HeaderPrepared;
    return NoError;
}

uint32_t StreamUnprepareHeader(StreamHandle stream, StreamHeader* header, uint32_t) {
    if (!stream) return InvalidHandle;
    if (!header || header->cbStruct < sizeof(StreamHeader)) return InvalidParam;
    if (!(header->fdwStatus & HeaderPrepared)) return Unprepared;
    // The lengths must be back at their prepared values. A caller that prepared 4096 source bytes
    // and converted a final 1000 has to restore 4096 before this call.
    if (header->cbSrcLength != header->dwReservedDriver[kPreparedSrc] ||
        header->cbDstLength != header->dwReservedDriver[kPreparedDst])
        return InvalidParam;
    header->fdwStatus = 0;
    return NoError;
}

uint32_t StreamConvert(StreamHandle stream, StreamHeader* header, uint32_t flags) {
    if (!stream) return InvalidHandle;
    if (!header || header->cbStruct < sizeof(StreamHeader)) return InvalidParam;
    if (!(header->fdwStatus & HeaderPrepared)) return Unprepared;
    // Shorter lengths are fine, as for a last partly filled buffer; longer ones would let the
    // codec run past what was prepared.
    if (header->cbSrcLength > header->dwReservedDriver[kPreparedSrc] ||
        header->cbDstLength > header->dwReservedDriver[kPreparedDst])
        return InvalidParam;
    header->fdwStatus &= ~HeaderDone;
    // Zeroed first, so a codec that fails before setting them does not leave the previous call's
    // counts behind.
    header->cbSrcLengthUsed = 0;
    header->cbDstLengthUsed = 0;
    uint32_t r;
    try {
        r = stream->codec->Convert(*header, flags);
    } catch (...) {
        r = Error;
    }
    // Set after a failure too: it means that the call has finished, and the result tells whether
    // it worked.
    header->fdwStatus |= HeaderDone;
    return r;
}

uint32_t GetFormatTagDetails(DriverHandle driver, FormatTagDetails* details, uint32_t flags) {
    if (!details || details->cbStruct < sizeof(FormatTagDetails)) return InvalidParam;
    if (driver) return driver->FormatTagDetails(*details, flags);
    // An index counts within one driver's own tags, so it means nothing without a driver.
    if (flags == FormatTagDetailsIndex) return InvalidParam;
    uint32_t result = NotPossible;
    for (Driver* d : Drivers()) {
        // Each driver works on a fresh copy, so one that fails part way leaves no trace in the
        // caller's record or in the next driver's input.
        FormatTagDetails copy = *details;
        result = d->FormatTagDetails(copy, flags);
        if (result == NoError) {
            *details = copy;
            return NoError;
        }
    }
    return result;
}

uint32_t GetFormatDetails(DriverHandle driver, FormatDetails* details, uint32_t flags) {
    // The smallest buffer let through is 18 - 2 = 16 bytes, a PCM record without its cbSize field.
    // Drivers must therefore check cbwfx before they read cbSize.
    if (!details || details->cbStruct < sizeof(FormatDetails) || !details->pwfx ||
        details->cbwfx < sizeof(WaveFormatEx) - 2)
        return InvalidParam;
    if (driver) return driver->FormatDetails(*details, flags);
    if (flags == FormatDetailsIndex) return InvalidParam;
    uint32_t result = NotPossible;
    for (Driver* d : Drivers()) {
        result = d->FormatDetails(*details, flags);
        if (result == NoError) return NoError;
    }
    return result;
}

uint32_t Metrics(uint32_t metric, uint32_t* out) {
    if (!out) return InvalidParam;
    if (metric != MetricMaxSizeFormat) return NotSupported;
    uint32_t largest = sizeof(WaveFormatEx);
    for (Driver* d : Drivers()) {
        FormatTagDetails t;
        // Ends when the driver refuses an index, so a driver must fail past its last tag.
        for (uint32_t i = 0;; ++i) {
            // Set on every pass because a driver may write the index back, as BlockDriver does.
            t.dwFormatTagIndex = i;
            if (d->FormatTagDetails(t, FormatTagDetailsIndex) != NoError) break;
            largest = std::max(largest, t.cbFormatSize);
        }
    }
    *out = largest;
    return NoError;
}

// ---- Block stream --------------------------------------------------------------------------

namespace Detail {

// Works in 64 bits so that the products cannot wrap. With 256-byte blocks of 505 mono samples, a
// PCM block is 1010 bytes: decoding 1000 source bytes needs (1000 + 255) / 256 = 4 blocks, or 4040
// bytes, while 2500 destination bytes hold 2 blocks, or 512 source bytes. Both block sizes must be
// nonzero, as they are divisors.
uint32_t BlockStream::Size(uint32_t bytes, uint32_t& out, uint32_t flags) {
    uint64_t pcmBlock = uint64_t(shape_.samplesPerBlock) * shape_.channels * 2;
    uint64_t codedBlock = uint64_t(shape_.blockAlign);
    uint64_t in = bytes, size;
    bool fromSource = (flags & StreamSizeDestination) == 0;
    // Source bytes round up to whole blocks on the output side; destination bytes only count
    // whole blocks.
    if (decode_)
        size =
            fromSource ? (in + codedBlock - 1) / codedBlock * pcmBlock : in / pcmBlock * codedBlock;
    else
        size =
            fromSource ? (in + pcmBlock - 1) / pcmBlock * codedBlock : in / codedBlock * pcmBlock;
    if (size > 0xFFFFFFFFu) return NotPossible;
    out = uint32_t(size);
    return NoError;
}

// Stops when either the source or the output room falls short of a whole block, and still returns
// NoError; the caller reads the used lengths and passes the remainder again. With 256-byte coded
// blocks, 1000 bytes decode as three blocks (768 used), and the last 232 wait for more data unless
// ConvertEnd is set.
uint32_t BlockStream::Convert(StreamHeader& h, uint32_t flags) {
    const int ch = shape_.channels;
    const uint32_t pcmBlock = uint32_t(shape_.samplesPerBlock) * ch * 2;
    const uint32_t codedBlock = uint32_t(shape_.blockAlign);
    const bool end = (flags & ConvertEnd) != 0;
    uint32_t used = 0, made = 0;
    if (decode_) {
        while (h.cbSrcLength - used >= codedBlock && h.cbDstLength - made >= pcmBlock) {
            int frames = DecodeBlock(h.pbSrc + used, int(codedBlock),
                                     reinterpret_cast<int16_t*>(h.pbDst + made));
            used += codedBlock;
            made += uint32_t(frames) * ch * 2;
        }
        uint32_t rest = h.cbSrcLength - used;
        // `rest` can be a whole block or more when the output ran out first, and that is not a
        // tail. Room for a full PCM block is required even here, because DecodeBlock may write
        // that much.
        if (end && rest > 0 && rest < codedBlock && h.cbDstLength - made >= pcmBlock) {
            int frames = DecodesPartBlocks()
                             ? DecodeBlock(h.pbSrc + used, int(rest),
                                           reinterpret_cast<int16_t*>(h.pbDst + made))
                             : 0;
            // The tail counts as used even when it is not decoded, so the caller is not left with
            // bytes that can never be consumed.
            used += rest;
            made += uint32_t(frames) * ch * 2;
        }
    } else {
        while (h.cbSrcLength - used >= pcmBlock && h.cbDstLength - made >= codedBlock) {
            // The source may be unaligned for 16-bit access; copy the block out first.
            std::vector<int16_t> block(size_t(shape_.samplesPerBlock) * ch);
            std::memcpy(block.data(), h.pbSrc + used, pcmBlock);
            EncodeBlock(block.data(), h.pbDst + made);
            used += pcmBlock;
            made += codedBlock;
        }
        // Rounded down to whole frames: 10 stereo bytes left give 8. When there is room for a
        // coded block, the loop can only have ended for lack of source, so `rest` is below
        // pcmBlock and fits the copy.
        uint32_t rest = (h.cbSrcLength - used) / (ch * 2) * (ch * 2);
        if (end && rest > 0 && h.cbDstLength - made >= codedBlock) {
            // The last part block is padded with silence; the file's sample count tells the
            // reader where the sound ends.
            std::vector<int16_t> block(size_t(shape_.samplesPerBlock) * ch, 0);
            std::memcpy(block.data(), h.pbSrc + used, rest);
            EncodeBlock(block.data(), h.pbDst + made);
            // Takes in any odd bytes beyond the last whole frame as well.
            used = h.cbSrcLength;
            made += codedBlock;
        }
    }
    h.cbSrcLengthUsed = used;
    h.cbDstLengthUsed = made;
    return NoError;
}

bool IsPcm16For(const WaveFormatEx& pcm, const WaveFormatEx& coded) {
    return pcm.wFormatTag == TagPcm && pcm.wBitsPerSample == 16 &&
           pcm.nChannels == coded.nChannels && pcm.nSamplesPerSec == coded.nSamplesPerSec &&
           pcm.nBlockAlign == pcm.nChannels * 2;
}

// `extraBytes` must be at least 2 to hold the samples per block, stored low byte first. Adding
// half the divisor rounds the byte rate to nearest: 11025 Hz with 256-byte blocks of 505 samples
// is 5588.9, stored as 5589.
std::vector<uint8_t> BlockRecord(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t align,
                                 int samplesPerBlock, uint16_t bits, uint16_t extraBytes) {
    WaveFormatEx w;
    w.wFormatTag = tag;
    w.nChannels = channels;
    w.nSamplesPerSec = rate;
    w.nBlockAlign = align;
    w.nAvgBytesPerSec =
        uint32_t((uint64_t(rate) * align + samplesPerBlock / 2) / uint64_t(samplesPerBlock));
    w.wBitsPerSample = bits;
    w.cbSize = extraBytes;
    std::vector<uint8_t> r(sizeof w + extraBytes);
    std::memcpy(r.data(), &w, sizeof w);
    r[18] = uint8_t(samplesPerBlock & 0xFF);
    r[19] = uint8_t((samplesPerBlock >> 8) & 0xFF);
    return r;
}

// Requires cbSize of at least offset + 2. Reading by bytes gives the little-endian value at any
// alignment.
uint16_t ExtraWord(const WaveFormatEx& wfx, int offset) {
    const auto* extra = reinterpret_cast<const uint8_t*>(&wfx) + sizeof(WaveFormatEx);
    return uint16_t(extra[offset] | (extra[offset + 1] << 8));
}

// `size` counts wide characters, not bytes, and must be at least 1 to leave room for the
// terminator.
void CopyName(wchar_t* dst, size_t size, const std::wstring& text) {
    size_t n = std::min(size - 1, text.size());
    std::wmemcpy(dst, text.data(), n);
    dst[n] = 0;
}

std::wstring FormatText(const WaveFormatEx& wfx) {
    std::wstring text = std::to_wstring(wfx.nSamplesPerSec) + L" Hz";
    if (wfx.wBitsPerSample) text += L", " + std::to_wstring(wfx.wBitsPerSample) + L" bit";
    text += wfx.nChannels == 1 ? L", mono" : L", stereo";
    return text;
}

} // namespace Detail
} // namespace Acm

namespace Acm::Detail {

// The list ends at the first empty record, so a subclass's entries must be contiguous and finite.
uint32_t BlockDriver::LargestRecord() const {
    size_t largest = 0;
    for (uint32_t i = 0;; ++i) {
        auto r = ListRecord(i);
        if (r.empty()) break;
        largest = std::max(largest, r.size());
    }
    return uint32_t(largest);
}

uint32_t BlockDriver::FormatTagDetails(Acm::FormatTagDetails& d, uint32_t flags) {
    switch (flags & 0xF) {
    case FormatTagDetailsIndex:
        // A block driver has a single tag, so index 0 is its whole enumeration.
        if (d.dwFormatTagIndex != 0) return InvalidParam;
        break;
    case FormatTagDetailsTag:
    case FormatTagDetailsLargestSize:
        if (d.dwFormatTag != Tag() && !(flags == FormatTagDetailsLargestSize && d.dwFormatTag == 0))
            return NotPossible;
        break;
    default:
        return InvalidFlag;
    }
    uint32_t count = 0;
    while (!ListRecord(count).empty())
        ++count;
    d.dwFormatTagIndex = 0;
    d.dwFormatTag = Tag();
    d.cbFormatSize = LargestRecord();
    d.fdwSupport = SupportCodec;
    d.cFormats = count;
    CopyName(d.szFormatTag, 48, TagName());
    return NoError;
}

uint32_t BlockDriver::FormatDetails(Acm::FormatDetails& d, uint32_t flags) {
    if (d.dwFormatTag != Tag()) return NotPossible;
    std::vector<uint8_t> record;
    if (flags == FormatDetailsIndex) {
        record = ListRecord(d.dwFormatIndex);
        if (record.empty()) return InvalidParam;
    } else if (flags == FormatDetailsFormat) {
        // Describe the caller's record when this driver can handle it.
        if (d.cbwfx < sizeof(WaveFormatEx) || d.cbwfx < sizeof(WaveFormatEx) + d.pwfx->cbSize)
            return InvalidParam;
        if (Check(*d.pwfx).channels == 0) return NotPossible;
        CopyName(d.szFormat, 128, FormatText(*d.pwfx));
        d.fdwSupport = SupportCodec;
        return NoError;
    } else {
        return InvalidFlag;
    }
    // Checked before the copy, so a buffer that is too small is left untouched.
    if (d.cbwfx < record.size()) return InvalidParam;
    std::memcpy(d.pwfx, record.data(), record.size());
    d.fdwSupport = SupportCodec;
    CopyName(d.szFormat, 128, FormatText(*d.pwfx));
    return NoError;
}

// The side carrying this driver's tag sets the direction, and the other must be 16-bit PCM of the
// same rate and channels; no resampling or mixing happens here.
uint32_t BlockDriver::OpenStream(const WaveFormatEx& src, const WaveFormatEx& dst, uint32_t flags,
                                 std::unique_ptr<StreamCodec>& out) {
    bool decode;
    const WaveFormatEx* coded;
    if (src.wFormatTag == Tag() && IsPcm16For(dst, src)) {
        decode = true;
        coded = &src;
    } else if (dst.wFormatTag == Tag() && IsPcm16For(src, dst)) {
        decode = false;
        coded = &dst;
    } else {
        return NotPossible;
    }
    BlockShape shape = Check(*coded);
    if (shape.channels == 0) return NotPossible;
    // Comes after Check, so a query refuses the same records as a real open.
    if (flags & StreamOpenQuery) return NoError;
    out = NewStream(*coded, shape, decode);
    return out ? NoError : Error;
}

} // namespace Acm::Detail
