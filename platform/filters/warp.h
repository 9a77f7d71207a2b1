#pragma once
// Row kernels of the transition filters: 8-bit premultiplied blends and bilinear samples with
// 8-bit fractions, one row at a time. Each kernel has a plain form and an AVX2 form; the AVX2
// form is used where the processor has it (chosen on first use) and gives the same bytes.
// Internal to platform/filters.
#include <QImage>

#include <algorithm>
#include <cstdint>

namespace Filters {

// Premultiplied lerp of two pixels by k / 256 (k 0 .. 256), two channels at a time:
// out = (s (256 - k) + t k + 128) >> 8 per channel.
inline uint32_t Lerp(uint32_t s, uint32_t t, uint32_t k) noexcept {
    const uint32_t j = 256 - k;
    const uint32_t rb = (((s & 0xFF00FFu) * j + (t & 0xFF00FFu) * k + 0x800080u) >> 8) & 0xFF00FFu;
    const uint32_t ag =
        (((s >> 8) & 0xFF00FFu) * j + ((t >> 8) & 0xFF00FFu) * k + 0x800080u) & 0xFF00FF00u;
    return rb | ag;
}

// A blend weight 0 .. 1 as 0 .. 256 (not a number: 0).
inline uint32_t Weight(float w) noexcept {
    if (!(w > 0)) return 0;
    if (w >= 1) return 256;
    return static_cast<uint32_t>(w * 256.0f + 0.5f);
}

// White at the pixel's own alpha (premultiplied) and black at it.
inline uint32_t WhiteOf(uint32_t p) noexcept {
    return (p >> 24) * 0x01010101u;
}
inline uint32_t BlackOf(uint32_t p) noexcept {
    return p & 0xFF000000u;
}

// Read access to a picture's pixels with bilinear samples in 8-bit fractions.
struct Pixels {
    const uchar* bits;
    qsizetype stride;
    int w, h;

    explicit Pixels(const QImage& picture) noexcept
        : bits(picture.constBits()), stride(picture.bytesPerLine()), w(picture.width()),
          h(picture.height()) {}

    [[nodiscard]] const uint32_t* Row(int y) const noexcept {
        return reinterpret_cast<const uint32_t*>(bits + y * stride);
    }
    // The sample at (x, y) with pixel centres at whole numbers, edges clamped (not a number
    // counts as the first pixel).
    [[nodiscard]] uint32_t Sample(float x, float y) const noexcept {
        const float mx = static_cast<float>(w - 1), my = static_cast<float>(h - 1);
        x = x > 0 ? (x < mx ? x : mx) : 0.0f;
        y = y > 0 ? (y < my ? y : my) : 0.0f;
        const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
        const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
        const auto fx = static_cast<uint32_t>((x - static_cast<float>(x0)) * 256.0f + 0.5f);
        const auto fy = static_cast<uint32_t>((y - static_cast<float>(y0)) * 256.0f + 0.5f);
        const uint32_t* r0 = Row(y0);
        const uint32_t* r1 = Row(y1);
        return Lerp(Lerp(r0[x0], r0[x1], fx), Lerp(r1[x0], r1[x1], fx), fy);
    }
};

// Which forms of the row kernels run.
enum class RowKernels { Plain = 0, Avx2 = 1 };
// The forms in use.
[[nodiscard]] RowKernels UsedRowKernels() noexcept;
// Makes later calls use `wanted`, or the best the processor has below it, and returns that; for
// comparing the forms. Not for use while a filter runs.
RowKernels UseRowKernels(RowKernels wanted) noexcept;

// out[i] = Lerp(a[i], b[i], k) for i < n (out may be a).
void BlendRow(const uint32_t* a, const uint32_t* b, uint32_t k, int n, uint32_t* out) noexcept;

// out[i] = Lerp(a.Sample(x[i], y[i]), second, k) for i < n, where second is
// b->Sample(x[i], y[i]) when b is given and t[i] otherwise. out must not overlap a picture read.
void WarpRow(const Pixels& a, const Pixels* b, const uint32_t* t, const float* x, const float* y,
             uint32_t k, int n, uint32_t* out) noexcept;

// out[i] = a.Sample(x[i], y[i]) for i < n.
void SampleRow(const Pixels& a, const float* x, const float* y, int n, uint32_t* out) noexcept;

// A page folded along the line through (qx, qy) across the unit normal (nx, ny), over a
// picture of w x h pixels: the pixels on the normal's side (side >= 0, side the signed distance
// of the pixel centre from the line) show the flap where the fold mirrors them onto the
// picture, the page's back lightened half way to white and darkened by
// Weight(0.3 depth (1 - min(1, side / curl))) when depth > 0.
struct Fold {
    double qx, qy, nx, ny;
    int w, h;
    float depth;
    double curl;

    // The signed distance of the centre of pixel (x, y) from the fold; for a given y monotonic
    // in x, as the row kernels rely on.
    [[nodiscard]] double Side(int x, int y) const noexcept {
        const double px = x + 0.5, py = y + 0.5;
        return (px - qx) * nx + (py - qy) * ny;
    }
};

// A box of radius r (1 or more) along a row of n pixels: every channel of out[i] is
// floor((sum of in[clamp(j)], j = i - r .. i + r) / (2r + 1) + 1/2), the edge pixels repeating,
// as Filters::BoxBlur computes it. in and out are distinct.
void BoxRow(const uint32_t* in, uint32_t* out, int n, int r) noexcept;

// The same box down the columns x0 .. x1 - 1 of `in`, written to the same place in `out`
// (rows of `outStride` bytes; a picture distinct from in).
void BoxColumns(const Pixels& in, uchar* out, qsizetype outStride, int x0, int x1, int r) noexcept;

// Row y from `from` to `to` (all with side >= 0): the flap from `back` where it lands, the
// pixels left as they are elsewhere.
void FoldRow(const Pixels& back, const Fold& fold, int y, int from, int to, uint32_t* row) noexcept;

} // namespace Filters
