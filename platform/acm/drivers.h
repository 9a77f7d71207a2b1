#pragma once
// The built-in drivers of the compression manager and the base they share.
#include "platform/acm/block.h"

#include <memory>
#include <vector>

namespace Acm::Detail {

std::unique_ptr<Driver> NewImaAdpcmDriver();
std::unique_ptr<Driver> NewMsAdpcmDriver();
std::unique_ptr<Driver> NewGsmDriver();
// MPEG audio layer III over libmpg123 (decoding) and libmp3lame (encoding).
std::unique_ptr<Driver> NewMpegLayer3Driver();

// A driver of one block codec tag with a fixed list of formats. Subclasses give the records of
// their list, check a record from a file, and make the streams.
class BlockDriver : public Driver {
public:
    uint32_t FormatTagDetails(Acm::FormatTagDetails& details, uint32_t flags) override;
    uint32_t FormatDetails(Acm::FormatDetails& details, uint32_t flags) override;
    uint32_t OpenStream(const WaveFormatEx& src, const WaveFormatEx& dst, uint32_t flags,
                        std::unique_ptr<StreamCodec>& out) override;

protected:
    virtual uint16_t Tag() const = 0;
    virtual const wchar_t* TagName() const = 0;
    // The whole record (header and extra bytes) of list entry `index`, or empty past the end.
    virtual std::vector<uint8_t> ListRecord(uint32_t index) const = 0;
    // The shape of a record, or a shape with 0 channels when the record is not usable.
    virtual BlockShape Check(const WaveFormatEx& wfx) const = 0;
    virtual std::unique_ptr<StreamCodec> NewStream(const WaveFormatEx& wfx, BlockShape shape,
                                                   bool decode) const = 0;
    uint32_t LargestRecord() const;
};

} // namespace Acm::Detail
