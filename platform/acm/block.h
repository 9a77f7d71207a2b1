#pragma once
// Shared pieces of the block codecs: a stream that turns whole compressed blocks into 16-bit PCM
// and back, the standard format list of a block codec, and record checks.
#include "platform/acm/acm.h"

#include <string>
#include <vector>

namespace Acm::Detail {

// The shape of one block codec format: samples per block for a given block size.
struct BlockShape {
    int channels = 0;
    int blockAlign = 0;
    int samplesPerBlock = 0;
};

// A stream over a block codec. Subclasses decode one block (or the part of one that is
// available at the end) into interleaved 16-bit samples and encode one whole block.
class BlockStream : public StreamCodec {
public:
    BlockStream(BlockShape shape, bool decode) : shape_(shape), decode_(decode) {}
    uint32_t Size(uint32_t bytes, uint32_t& out, uint32_t flags) override;
    uint32_t Convert(StreamHeader& header, uint32_t flags) override;

protected:
    // Decodes `bytes` (a whole block, or a part block at the end) into `out`, which has room for
    // samplesPerBlock frames; returns the frames produced.
    virtual int DecodeBlock(const uint8_t* in, int bytes, int16_t* out) = 0;
    // Encodes samplesPerBlock frames into blockAlign bytes.
    virtual void EncodeBlock(const int16_t* in, uint8_t* out) = 0;
    // Whether a part block at the end is worth decoding at all.
    virtual bool DecodesPartBlocks() const { return true; }

    BlockShape shape_;
    bool decode_;
};

// The PCM record a block codec converts to or from: 16 bits at the codec's rate and channels.
bool IsPcm16For(const WaveFormatEx& pcm, const WaveFormatEx& coded);
// Reads the 16-bit word at byte `offset` of the record's extra bytes (after cbSize).
uint16_t ExtraWord(const WaveFormatEx& wfx, int offset);
// A block codec's format record followed by `extraBytes` extra bytes (cbSize), zero but for the
// first word, the samples per block; the average byte rate is rounded from the block size.
std::vector<uint8_t> BlockRecord(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t align,
                                 int samplesPerBlock, uint16_t bits, uint16_t extraBytes);
// Copies `text` into a fixed wide buffer, cut to fit.
void CopyName(wchar_t* dst, size_t size, const std::wstring& text);
// "44100 Hz, 4 bit, stereo" for format details.
std::wstring FormatText(const WaveFormatEx& wfx);
// Standard rates of the block codecs' format lists.
inline constexpr uint32_t kListRates[] = {8000, 11025, 22050, 44100};

} // namespace Acm::Detail
