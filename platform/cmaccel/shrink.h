#pragma once
// Shrinking a plane of 8-bit samples by a separable bicubic filter (B = 0, C = 0.6 unless asked)
// stretched over the source samples each new one covers, so fine detail averages out instead of
// aliasing and edges stay sharper than a plain average leaves them. A sample beyond an edge
// repeats the edge's. The vertical pass runs first, over whole rows; the horizontal pass then
// splits the row into as many phases as the reduced ratio of the widths has new samples, each
// phase a fixed short filter, so only sizes whose widths reduce to a small ratio are taken.
#include <cstdint>
#include <vector>

namespace Accel {

// Which code does the work: the widest the processor runs, or the plain loops (for tests;
// both give the same bytes).
enum class ShrinkKernels { Widest, Plain };

class PlaneShrink {
public:
    // Whether a plane of sourceWidth x sourceHeight shrinks to width x height here: neither
    // side grows or shrinks more than kMaxReduction times, and the widths reduce to a ratio
    // of at most kMaxPeriod source samples to their new ones.
    static bool Takes(int sourceWidth, int sourceHeight, int width, int height) noexcept;
    static constexpr int kMaxPeriod = 8;
    static constexpr int kMaxReduction = 8;

    // Positions are those of the first sample's centre, in 1/256 of a sample of its own plane
    // from the plane's left or top edge (128: the middle of the sample; a chroma plane sited
    // on its first luma sample across is 64 of a half-width chroma sample). Call only with
    // sizes Takes accepts.
    // `sharpness` is the cubic's C (B is 0): kSharpness as ffmpeg's scaler takes it by
    // default; lower is softer.
    static constexpr double kSharpness = 0.6;
    PlaneShrink(int sourceWidth, int sourceHeight, int width, int height, int sourceAcross = 128,
                int sourceDown = 128, int across = 128, int down = 128,
                double sharpness = kSharpness);

    void Run(const uint8_t* source, int sourceStride, uint8_t* out, int outStride,
             ShrinkKernels kernels = ShrinkKernels::Widest);

    // The 14-bit weights of one new sample (or row) and the first source sample they start at.
    struct Taps {
        int first = 0;
        std::vector<int16_t> weights;
    };
    // One term of a phase of the wide horizontal pass: a stream of the row moved on by the
    // term's offset, and its weight.
    struct Term {
        const int16_t* stream;
        int16_t weight;
    };

private:
    void Vertical(const uint8_t* source, int sourceStride, int row, bool wide);
    void Horizontal(uint8_t* out, bool wide);

    int sourceWidth_, sourceHeight_, width_, height_;
    int period_ = 1, outPeriod_ = 1; // period_ source samples make outPeriod_ new ones
    int padLeft_ = 0, padRight_ = 0;
    std::vector<Taps> phases_, rows_;
    std::vector<const uint8_t*> sourceRows_;
    std::vector<int16_t> line_;    // one row after the vertical pass, padded at both ends
    std::vector<int16_t> streams_; // the same row split into period_ interleaved streams
    int streamLength_ = 0;
    std::vector<std::vector<Term>> terms_;
};

// Resizes a 32-bit picture (four 8-bit channels a pixel, premultiplied by the fourth) to
// width x height by the same filter: each channel by PlaneShrink where it takes the sizes, by
// the same cubic in a plain separable pass otherwise (any ratio, also growing). Pixel centres
// line up as the scalers' do (the middle of each pixel). A colour never exceeds its pixel's
// alpha afterwards. `sharpness` as PlaneShrink's.
void ResizePixels(const uint8_t* source, int sourceStride, int sourceWidth, int sourceHeight,
                  uint8_t* out, int outStride, int width, int height,
                  double sharpness = PlaneShrink::kSharpness);

} // namespace Accel
