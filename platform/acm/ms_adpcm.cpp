// Microsoft ADPCM: per block and channel a predictor index, a step (delta) and two starting
// samples, then 4-bit codes, high nibble first, interleaved by channel. The predictor
// coefficient pairs travel in the format record.
#include "platform/acm/drivers.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Acm::Detail {
namespace {

// Fixed-point factors over 256, indexed by the raw 4-bit code. Codes near zero shrink the step
// (230/256 is about 0.9) and large ones widen it, up to threefold at code 8 (768/256).
constexpr int kAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                 768, 614, 512, 409, 307, 230, 230, 230};
constexpr int kStandardCoefs[7][2] = {{256, 0}, {512, -256}, {0, 0},     {192, 64},
                                      {240, 0}, {460, -208}, {392, -232}};
// The predictor index in a block header is a single byte, so entries past 256 could not be
// selected.
constexpr int kMaxCoefs = 256;

struct Coef {
    int c1, c2;
};

// Running state of one channel. Encoder and decoder both advance it through Decode, so they stay
// in step as long as they start from the same header values.
struct Channel {
    Coef coef{};
    int delta = 16;
    int s1 = 0; // newest sample
    int s2 = 0;

    // Adds the signed code times the step to a prediction from the last two samples, then adapts
    // the step for the next code. With delta 16, code 15 means -1 and subtracts 16, and the step
    // stays at its floor of 16; code 7 adds 112 and raises the step to 614 * 16 >> 8 = 38.
    int16_t Decode(int nibble) {
        int predict = (s1 * coef.c1 + s2 * coef.c2) >> 8;
        int signedNibble = nibble >= 8 ? nibble - 16 : nibble;
        int sample = std::clamp(predict + signedNibble * delta, -32768, 32767);
        s2 = s1;
        s1 = sample;
        // The step only grows from a hostile or broken header; keep it where it cannot overflow.
        delta = int(
            std::clamp<int64_t>((int64_t(kAdaptation[nibble]) * delta) >> 8, 16, INT32_MAX / 768));
        return int16_t(sample);
    }

    // Picks the code nearest to the prediction error, then runs Decode on it, so the next
    // prediction starts from the sample a decoder will rebuild and not from the original.
    // Afterwards s1 holds that rebuilt sample. The divisions need a nonzero delta.
    int Encode(int sample) {
        int predict = (s1 * coef.c1 + s2 * coef.c2) >> 8;
        int err = sample - predict;
        // Rounds to nearest, alike for both signs: with delta 16, an error of 25 gives 33 / 16 = 2
        // and -25 gives -2.
        int q = err >= 0 ? (err + delta / 2) / delta : -((-err + delta / 2) / delta);
        q = std::clamp(q, -8, 7);
        int nibble = q & 15;
        Decode(nibble);
        return nibble;
    }
};

// Little-endian; the cast restores the sign, so bytes FF FE read as -257.
int16_t Read16(const uint8_t* p) {
    return int16_t(p[0] | (p[1] << 8));
}
void Write16(uint8_t* p, int v) {
    p[0] = uint8_t(v & 0xFF);
    p[1] = uint8_t((v >> 8) & 0xFF);
}

class MsStream : public BlockStream {
public:
    MsStream(BlockShape shape, bool decode, std::vector<Coef> coefs)
        : BlockStream(shape, decode), coefs_(std::move(coefs)) {}

protected:
    // The header takes 7 bytes per channel, each field stored for all channels in turn. In stereo
    // the predictors are at 0, the steps at 2, the newer samples at 6, the older ones at 10 and
    // the codes start at 14. Returns frames per channel, or 0 when the header is incomplete.
    int DecodeBlock(const uint8_t* in, int bytes, int16_t* out) override {
        const int ch = shape_.channels;
        if (bytes < 7 * ch) return 0;
        Channel state[2];
        for (int c = 0; c < ch; ++c) {
            size_t pred = in[c];
            state[c].coef = pred < coefs_.size() ? coefs_[pred] : coefs_[0];
            state[c].delta = Read16(in + ch + 2 * c);
            state[c].s1 = Read16(in + 3 * ch + 2 * c);
            state[c].s2 = Read16(in + 5 * ch + 2 * c);
            // The older sample is played first although the header stores it last.
            out[c] = int16_t(state[c].s2);
            out[ch + c] = int16_t(state[c].s1);
        }
        // Every nibble is one sample of the interleaved stream.
        int samples = (bytes - 7 * ch) * 2;
        // A short final block yields only the frames it holds, and a long one never writes more
        // than samplesPerBlock frames to the output.
        samples = std::min(samples, (shape_.samplesPerBlock - 2) * ch) / ch * ch;
        const uint8_t* p = in + 7 * ch;
        int16_t* o = out + 2 * ch;
        for (int i = 0; i < samples; ++i) {
            int nibble = (i & 1) ? (p[i / 2] & 15) : (p[i / 2] >> 4);
            o[i] = state[i % ch].Decode(nibble);
        }
        return 2 + samples / ch;
    }

    // Reads samplesPerBlock interleaved frames. The first two go into the header unchanged, and
    // the others become codes.
    void EncodeBlock(const int16_t* in, uint8_t* out) override {
        const int ch = shape_.channels;
        const int spb = shape_.samplesPerBlock;
        std::vector<uint8_t> codes(size_t(spb - 2) * ch);
        for (int c = 0; c < ch; ++c) {
            // Try each predictor over the block and keep the one with the least error.
            int64_t bestErr = INT64_MAX;
            int bestPred = 0, bestDelta = 16;
            std::vector<uint8_t> trial(size_t(spb - 2)), keep(size_t(spb - 2));
            // The opening step is a quarter of the jump from the second to the third frame, at
            // least 16: 1000 to 1400 gives 100. The largest possible jump, 65535, gives 16383,
            // which still fits the signed header field.
            int startDelta = std::max(16, std::abs(int(in[2 * ch + c]) - int(in[ch + c])) / 4);
            for (size_t k = 0; k < coefs_.size() && k < 7; ++k) {
                Channel s;
                s.coef = coefs_[k];
                s.delta = startDelta;
                s.s2 = in[c];
                s.s1 = in[ch + c];
                int64_t err = 0;
                for (int i = 2; i < spb; ++i) {
                    int x = in[i * ch + c];
                    trial[size_t(i - 2)] = uint8_t(s.Encode(x));
                    // Encode has already advanced the state, so s1 is the rebuilt sample and this
                    // is the error a listener would get.
                    int64_t e = x - s.s1;
                    err += e * e;
                }
                if (err < bestErr) {
                    bestErr = err;
                    bestPred = int(k);
                    // Swapping saves a copy; the next trial overwrites every element of the old
                    // buffer.
                    keep.swap(trial);
                    bestDelta = startDelta;
                }
            }
            out[c] = uint8_t(bestPred);
            Write16(out + ch + 2 * c, bestDelta);
            Write16(out + 3 * ch + 2 * c, in[ch + c]);
            Write16(out + 5 * ch + 2 * c, in[c]);
            for (int i = 0; i < spb - 2; ++i)
                codes[size_t(i) * ch + c] = keep[size_t(i)];
        }
        uint8_t* p = out + 7 * ch;
        for (size_t i = 0; i + 1 < codes.size(); i += 2)
            *p++ = uint8_t((codes[i] << 4) | codes[i + 1]);
        if (codes.size() & 1) *p++ = uint8_t(codes.back() << 4);
    }

private:
    // Indexed by the predictor byte of each block. DecodeBlock falls back to entry 0, so the table
    // must not be empty; Check demands at least seven pairs.
    std::vector<Coef> coefs_;
};

// Codes left after the header, plus the two samples stored in it. A mono block of 256 bytes gives
// 249 * 8 / 4 + 2 = 500.
int SamplesPerBlock(int align, int ch) {
    return (align - 7 * ch) * 8 / (4 * ch) + 2;
}

class MsDriver : public BlockDriver {
protected:
    uint16_t Tag() const override { return TagMsAdpcm; }
    const wchar_t* TagName() const override { return L"Microsoft ADPCM"; }

    // Even indexes are mono and odd ones stereo, two per rate; an index past the end gives an
    // empty record. Blocks grow with the rate: 44100 Hz stereo gets 256 * 2 * 4 = 2048 bytes. The
    // 32 extra bytes are two words and seven coefficient pairs.
    std::vector<uint8_t> ListRecord(uint32_t index) const override {
        if (index >= std::size(kListRates) * 2) return {};
        uint32_t rate = kListRates[index / 2];
        uint16_t ch = uint16_t(1 + index % 2);
        uint16_t align = uint16_t(256 * ch * std::max<uint32_t>(1, rate / 11025));
        int spb = SamplesPerBlock(align, ch);
        std::vector<uint8_t> r = BlockRecord(TagMsAdpcm, ch, rate, align, spb, 4, 32);
        Write16(&r[20], 7);
        for (int k = 0; k < 7; ++k) {
            Write16(&r[size_t(22 + 4 * k)], kStandardCoefs[k][0]);
            Write16(&r[size_t(24 + 4 * k)], kStandardCoefs[k][1]);
        }
        return r;
    }

    // An empty shape means refusal. A block must have room for the header and one byte of codes
    // per channel, and cbSize is tested before the coefficient count is read from the extra bytes.
    BlockShape Check(const WaveFormatEx& w) const override {
        const int ch = w.nChannels;
        if (w.wFormatTag != TagMsAdpcm || ch < 1 || ch > 2 || w.wBitsPerSample != 4 ||
            w.nSamplesPerSec == 0 || w.cbSize < 4)
            return {};
        if (w.nBlockAlign < 7 * ch + ch) return {};
        int numCoef = ExtraWord(w, 2);
        if (numCoef < 7 || numCoef > kMaxCoefs || w.cbSize < 4 + 4 * numCoef) return {};
        return {ch, w.nBlockAlign, SamplesPerBlock(w.nBlockAlign, ch)};
    }

    // Reads as many pairs as the record states, so it relies on Check having matched that count
    // against cbSize. The casts restore negative coefficients.
    std::unique_ptr<StreamCodec> NewStream(const WaveFormatEx& w, BlockShape shape,
                                           bool decode) const override {
        std::vector<Coef> coefs;
        int numCoef = ExtraWord(w, 2);
        for (int k = 0; k < numCoef; ++k)
            coefs.push_back({int16_t(ExtraWord(w, 4 + 4 * k)), int16_t(ExtraWord(w, 6 + 4 * k))});
        return std::make_unique<MsStream>(shape, decode, std::move(coefs));
    }
};

} // namespace

std::unique_ptr<Driver> NewMsAdpcmDriver() {
    return std::make_unique<MsDriver>();
}

} // namespace Acm::Detail
