#pragma once
// Bilinear sampling of premultiplied 32-bit pictures for the filters that read the picture at
// positions between pixels (the blurs along lines, the distortions, the perspective transform).
// Internal to platform/filters.
#include <QImage>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace Filters {

// Bilinear sample at (x, y), pixel centres at whole numbers, positions clamped to the picture
// (the edge pixels repeat), accumulated as four float channels B, G, R, A times `weight`.
struct Sampler {
    const uint32_t* bits;
    qsizetype stride;
    int w, h;

    explicit Sampler(const QImage& picture) noexcept
        : bits(reinterpret_cast<const uint32_t*>(picture.constBits())),
          stride(picture.bytesPerLine() / 4), w(picture.width()), h(picture.height()) {}

    void Add(float x, float y, float weight, float acc[4]) const noexcept {
        x = std::clamp(x, 0.0f, static_cast<float>(w - 1));
        y = std::clamp(y, 0.0f, static_cast<float>(h - 1));
        const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
        const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
        const float fx = x - x0, fy = y - y0;
        const uint32_t p00 = bits[y0 * stride + x0], p01 = bits[y0 * stride + x1];
        const uint32_t p10 = bits[y1 * stride + x0], p11 = bits[y1 * stride + x1];
        const float w00 = (1 - fx) * (1 - fy) * weight, w01 = fx * (1 - fy) * weight;
        const float w10 = (1 - fx) * fy * weight, w11 = fx * fy * weight;
        for (int c = 0; c < 4; ++c) {
            const int sh = 8 * c;
            acc[c] += w00 * ((p00 >> sh) & 0xFF) + w01 * ((p01 >> sh) & 0xFF) +
                      w10 * ((p10 >> sh) & 0xFF) + w11 * ((p11 >> sh) & 0xFF);
        }
    }
};

// A row of samples: for i < n, the sample at (x[i], y[i]) times weight[i] is added to the
// channel sums acc[i], acc[stride + i], acc[2 stride + i] and acc[3 stride + i] (B, G, R, A),
// each one as Sampler::Add does it: the same operations in the same order, so that the sums are
// the same to the bit, also where the wide kernels run (eight samples at a time).
void AddSamples(const Sampler& s, const float* x, const float* y, const float* weight, int n,
                float* acc, int stride) noexcept;

// out[i] = Pack of the channel sums acc[i], acc[stride + i], ... for i < n.
void PackSamples(const float* acc, int stride, int n, uint32_t* out) noexcept;

// The working rows of AddSamples for a row of n pixels: the positions and weights of one
// sample each, and the four channel sums.
struct SampleRows {
    std::vector<float> x, y, weight, acc;
    int n;

    explicit SampleRows(int count)
        : x(count), y(count), weight(count), acc(4 * static_cast<size_t>(count)), n(count) {}
    // The sums back to 0.
    void Clear() noexcept { std::fill(acc.begin(), acc.end(), 0.0f); }
    // The samples at x, y times weight added to the sums.
    void Add(const Sampler& s) noexcept {
        AddSamples(s, x.data(), y.data(), weight.data(), n, acc.data(), n);
    }
    // The sums as pixels.
    void Pack(uint32_t* out) const noexcept { PackSamples(acc.data(), n, n, out); }
};

// Four float channels back to a premultiplied word, rounded, colour held to alpha.
inline uint32_t Pack(const float acc[4]) noexcept {
    uint32_t v[4];
    for (int c = 0; c < 4; ++c)
        v[c] = static_cast<uint32_t>(std::clamp(acc[c] + 0.5f, 0.0f, 255.0f));
    for (int c = 0; c < 3; ++c)
        v[c] = std::min(v[c], v[3]);
    return v[0] | (v[1] << 8) | (v[2] << 16) | (v[3] << 24);
}

} // namespace Filters
