// IMA ADPCM (DVI) in the block layout of wave files: per channel a 4-byte header (the first
// sample, the step index, a reserved byte), then groups of 4 bytes per channel holding 8
// samples each, low nibble first.
#include "platform/acm/drivers.h"

#include <algorithm>
#include <cstring>

namespace Acm::Detail {
namespace {

// Both directions look a step up by an index clamped to 0..88, which matches the 89 entries here.
constexpr int kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Indexed by the whole nibble, so the second half repeats the first for the sign bit. Magnitudes 0
// to 3 shrink the step by one entry, 4 to 7 raise it by 2 to 8.
constexpr int kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// The running state of one channel. Encode updates it through Decode, so the encoder's prediction
// includes the same rounding and clamping the decoder will have.
struct Channel {
    int predictor = 0;
    int index = 0;

    // Rebuilds the difference from the step: bit 4 adds all of it, 2 a half, 1 a quarter, and an
    // eighth is always added. At index 0 (step 7) nibble 7 gives 0 + 7 + 3 + 1 = 11 and moves the
    // index to 8, where the step is 16.
    int16_t Decode(int nibble) {
        int step = kStepTable[index];
        int diff = step >> 3;
        if (nibble & 4) diff += step;
        if (nibble & 2) diff += step >> 1;
        if (nibble & 1) diff += step >> 2;
        predictor += (nibble & 8) ? -diff : diff;
        predictor = std::clamp(predictor, -32768, 32767);
        index = std::clamp(index + kIndexTable[nibble], 0, 88);
        return int16_t(predictor);
    }

    // Picks the bits by successive subtraction. With predictor 0 and step 7, sample 10 takes bit 4
    // (3 left) and bit 2 (0 left), so the nibble is 6, and Decode lands on 7 + 3 = 10. A larger
    // jump saturates at magnitude 7 and is caught up over later samples.
    int Encode(int sample) {
        int step = kStepTable[index];
        int diff = sample - predictor;
        int nibble = 0;
        if (diff < 0) {
            nibble = 8;
            diff = -diff;
        }
        if (diff >= step) {
            nibble |= 4;
            diff -= step;
        }
        if (diff >= step >> 1) {
            nibble |= 2;
            diff -= step >> 1;
        }
        if (diff >= step >> 2) nibble |= 1;
        Decode(nibble); // follow the decoder exactly
        return nibble;
    }
};

class ImaStream : public BlockStream {
public:
    using BlockStream::BlockStream;

protected:
    int DecodeBlock(const uint8_t* in, int bytes, int16_t* out) override {
        const int ch = shape_.channels;
        if (bytes < 4 * ch) return 0;
        // Two entries are enough because Check admits at most two channels.
        Channel state[2];
        for (int c = 0; c < ch; ++c) {
            state[c].predictor = int16_t(in[4 * c] | (in[4 * c + 1] << 8));
            // The index is a byte from the stream and may be as high as 255, so it is capped
            // before it reaches kStepTable.
            state[c].index = std::min<int>(in[4 * c + 2], 88);
            out[c] = int16_t(state[c].predictor);
        }
        // Whole groups of 8 frames only; a part block at the end stops at its last whole group.
        int groups = (bytes - 4 * ch) / (4 * ch);
        // Keeps the output within samplesPerBlock frames however many bytes come in.
        int maxGroups = (shape_.samplesPerBlock - 1) / 8;
        groups = std::min(groups, maxGroups);
        const uint8_t* p = in + 4 * ch;
        for (int g = 0; g < groups; ++g) {
            for (int c = 0; c < ch; ++c) {
                for (int k = 0; k < 4; ++k) {
                    uint8_t b = *p++;
                    // Frame 0 came from the header, hence the 1. Each byte holds two successive
                    // frames of one channel: group 2, byte 1 gives frames 19 and 20.
                    int frame = 1 + g * 8 + k * 2;
                    out[frame * ch + c] = state[c].Decode(b & 15);
                    out[(frame + 1) * ch + c] = state[c].Decode(b >> 4);
                }
            }
        }
        return 1 + groups * 8;
    }

    void EncodeBlock(const int16_t* in, uint8_t* out) override {
        const int ch = shape_.channels;
        for (int c = 0; c < ch; ++c) {
            // The step index carries over from the previous block; the predictor restarts at the
            // block's first sample.
            enc_[c].predictor = in[c];
            out[4 * c] = uint8_t(in[c] & 0xFF);
            out[4 * c + 1] = uint8_t((in[c] >> 8) & 0xFF);
            out[4 * c + 2] = uint8_t(enc_[c].index);
            out[4 * c + 3] = 0;
        }
        uint8_t* p = out + 4 * ch;
        int groups = (shape_.samplesPerBlock - 1) / 8;
        for (int g = 0; g < groups; ++g) {
            for (int c = 0; c < ch; ++c) {
                for (int k = 0; k < 4; ++k) {
                    int frame = 1 + g * 8 + k * 2;
                    int lo = enc_[c].Encode(in[frame * ch + c]);
                    int hi = enc_[c].Encode(in[(frame + 1) * ch + c]);
                    *p++ = uint8_t(lo | (hi << 4));
                }
            }
        }
    }

private:
    Channel enc_[2];
};

class ImaDriver : public BlockDriver {
protected:
    uint16_t Tag() const override { return TagImaAdpcm; }
    const wchar_t* TagName() const override { return L"IMA ADPCM"; }

    std::vector<uint8_t> ListRecord(uint32_t index) const override {
        if (index >= std::size(kListRates) * 2) return {};
        uint32_t rate = kListRates[index / 2];
        uint16_t ch = uint16_t(1 + index % 2);
        // Blocks grow with the rate: 256 bytes per channel up to 11025 Hz, 512 at 22050, 1024 at
        // 44100. The maximum keeps 8000 Hz, where the division gives 0, from yielding an empty
        // block.
        uint16_t align = uint16_t(256 * ch * std::max<uint32_t>(1, rate / 11025));
        uint16_t spb = uint16_t((align - 4 * ch) * 8 / (4 * ch) + 1);
        return BlockRecord(TagImaAdpcm, ch, rate, align, spb, 4, 2);
    }

    BlockShape Check(const WaveFormatEx& w) const override {
        const int ch = w.nChannels;
        if (w.wFormatTag != TagImaAdpcm || ch < 1 || ch > 2 || w.wBitsPerSample != 4 ||
            w.nSamplesPerSec == 0)
            return {};
        // A block is the headers plus whole groups of 4 bytes per channel.
        if (w.nBlockAlign < 4 * ch + 4 * ch || (w.nBlockAlign % (4 * ch)) != 0) return {};
        // A mono block of 256 bytes holds 252 * 8 / 4 + 1 = 505 samples, the 1 being the header's.
        int spb = (w.nBlockAlign - 4 * ch) * 8 / (4 * ch) + 1;
        return {ch, w.nBlockAlign, spb};
    }

    std::unique_ptr<StreamCodec> NewStream(const WaveFormatEx&, BlockShape shape,
                                           bool decode) const override {
        return std::make_unique<ImaStream>(shape, decode);
    }
};

} // namespace

std::unique_ptr<Driver> NewImaAdpcmDriver() {
    return std::make_unique<ImaDriver>();
}

} // namespace Acm::Detail
