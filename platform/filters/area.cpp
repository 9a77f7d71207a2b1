/*
 * Scales pictures by averaging areas, in two passes with integer weights. ScaleArea first has
 * MakeAxis work out, for each direction, which source pixels feed each target pixel. A block of
 * target rows then averages the source rows it needs across into 16-bit values, and those down
 * into bytes. Blocks only read the source and the two axes and write just their own target rows,
 * so they can run side by side, provided source and target do not overlap. ScaledArea wraps this
 * for QImage.
 */
#include "platform/filters/area.h"

#include "platform/filters/pool.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Filters {

namespace {

// Weights of one axis sum to this.
constexpr int kOne = 1 << 14;

// The source pixels each target pixel of one axis averages: taps[first[i] .. first[i + 1])
// pair a source index with its weight.
struct Axis {
    // Has one entry more than there are target pixels, so that the last range has an end too.
    std::vector<int> first;
    std::vector<int> index;
    std::vector<int> weight;
};

// Cuts the span into equal steps and weighs each source pixel by the share of it a step covers.
// With 5 source pixels to 2 target pixels, the first step is 0 to 2.5: shares 1, 1 and 0.5 give
// weights 6554, 6554 and 3277, one too many, so the first becomes 6553 and the sum is 16384.
Axis MakeAxis(double start, double length, int sourceSize, int targetSize) {
    Axis axis;
    axis.first.reserve(size_t(targetSize) + 1);
    const double step = length / targetSize;
    std::vector<double> shares;
    for (int i = 0; i < targetSize; ++i) {
        axis.first.push_back(static_cast<int>(axis.index.size()));
        double a = start + step * i, b = start + step * (i + 1);
        // A span outside the picture takes the nearest edge pixel.
        a = std::clamp(a, 0.0, double(sourceSize));
        b = std::clamp(b, 0.0, double(sourceSize));
        // Also catches spans too narrow to divide by. A span past the right end is clamped to
        // sourceSize, which is why the index is clamped once more to the last pixel.
        if (!(b - a > 1e-9)) {
            const int edge = std::clamp(static_cast<int>(std::floor(a)), 0, sourceSize - 1);
            axis.index.push_back(edge);
            axis.weight.push_back(kOne);
            continue;
        }
        const int lo = std::clamp(static_cast<int>(std::floor(a)), 0, sourceSize - 1);
        // The end is exclusive: a span ending exactly at 2.0 stops before pixel 2.
        const int hi = std::clamp(static_cast<int>(std::ceil(b)), lo + 1, sourceSize);
        shares.clear();
        double total = 0;
        for (int j = lo; j < hi; ++j) {
            const double share = std::max(0.0, std::min(b, j + 1.0) - std::max(a, double(j)));
            shares.push_back(share);
            total += share;
        }
        // Integer weights that sum to exactly kOne: the rounding rest goes to the largest.
        int sum = 0, largest = 0;
        const size_t base = axis.weight.size();
        for (int j = lo; j < hi; ++j) {
            const int w = static_cast<int>(shares[size_t(j - lo)] / total * kOne + 0.5);
            axis.index.push_back(j);
            axis.weight.push_back(w);
            sum += w;
            if (w > axis.weight[base + size_t(largest)]) largest = j - lo;
        }
        axis.weight[base + size_t(largest)] += kOne - sum;
    }
    axis.first.push_back(static_cast<int>(axis.index.size()));
    return axis;
}

} // namespace

void ScaleArea(const uint32_t* source, int sourceWidth, int sourceHeight,
               std::ptrdiff_t sourceStride, const QRectF& from, uint32_t* target, int targetWidth,
               int targetHeight, std::ptrdiff_t targetStride, bool parallel) {
    if (!source || !target || sourceWidth < 1 || sourceHeight < 1 || targetWidth < 1 ||
        targetHeight < 1)
        return;
    // Written as !(x > 0) so that a NaN size is refused as well.
    if (!(from.width() > 0) || !(from.height() > 0) || !std::isfinite(from.left()) ||
        !std::isfinite(from.top()) || !std::isfinite(from.width()) || !std::isfinite(from.height()))
        return;
    const Axis across = MakeAxis(from.left(), from.width(), sourceWidth, targetWidth);
    const Axis down = MakeAxis(from.top(), from.height(), sourceHeight, targetHeight);
    const auto* sourceBytes = reinterpret_cast<const uint8_t*>(source);
    auto* targetBytes = reinterpret_cast<uint8_t*>(target);
    // Source pixels for each target row; the added 1 keeps the cost above zero when a small
    // picture is greatly enlarged.
    const long long rowCost = static_cast<long long>(sourceWidth) * sourceHeight / targetHeight + 1;

    const auto block = [&](int firstRow, int lastRow) {
        // The source rows this block needs, each averaged across first (8 more bits kept).
        const int top = down.index[size_t(down.first[size_t(firstRow)])];
        // Spans only move down as rows go on, so the first tap is the topmost row needed; the
        // lowest is searched for.
        int bottom = top;
        for (int k = down.first[size_t(firstRow)]; k < down.first[size_t(lastRow)]; ++k)
            bottom = std::max(bottom, down.index[size_t(k)]);
        const size_t width = size_t(targetWidth) * 4;
        std::vector<uint16_t> rows(width * size_t(bottom - top + 1));
        for (int y = top; y <= bottom; ++y) {
            const auto* in = sourceBytes + std::ptrdiff_t(y) * sourceStride;
            uint16_t* out = rows.data() + width * size_t(y - top);
            for (int x = 0; x < targetWidth; ++x) {
                uint32_t b = 0, g = 0, r = 0, a = 0;
                for (int k = across.first[size_t(x)]; k < across.first[size_t(x) + 1]; ++k) {
                    const uint8_t* p = in + size_t(across.index[size_t(k)]) * 4;
                    const auto w = static_cast<uint32_t>(across.weight[size_t(k)]);
                    b += p[0] * w;
                    g += p[1] * w;
                    r += p[2] * w;
                    a += p[3] * w;
                }
                // The weights carry 14 bits and 6 are dropped, which leaves 8 bits of fraction. A
                // full channel gives 255 * 16384 = 4177920, which becomes 65280 and still fits 16
                // bits.
                out[0] = static_cast<uint16_t>((b + 32) >> 6);
                out[1] = static_cast<uint16_t>((g + 32) >> 6);
                out[2] = static_cast<uint16_t>((r + 32) >> 6);
                out[3] = static_cast<uint16_t>((a + 32) >> 6);
                out += 4;
            }
        }
        std::vector<uint32_t> sums(width);
        for (int y = firstRow; y < lastRow; ++y) {
            std::fill(sums.begin(), sums.end(), 0u);
            for (int k = down.first[size_t(y)]; k < down.first[size_t(y) + 1]; ++k) {
                const uint16_t* in = rows.data() + width * size_t(down.index[size_t(k)] - top);
                const auto w = static_cast<uint32_t>(down.weight[size_t(k)]);
                for (size_t i = 0; i < width; ++i)
                    sums[i] += in[i] * w;
            }
            uint8_t* out = targetBytes + std::ptrdiff_t(y) * targetStride;
            // Drops the 8 fraction bits and the 14 weight bits together, rounding only here. At
            // most 65280 * 16384 = 1069547520 is summed, which fits 32 bits and comes back as 255.
            for (size_t i = 0; i < width; ++i)
                out[i] = static_cast<uint8_t>((sums[i] + (1u << 21)) >> 22);
        }
    };
    if (parallel)
        ForRows(targetHeight, rowCost * 4, block);
    else
        block(0, targetHeight);
}

QImage ScaledArea(const QImage& source, const QRectF& from, int width, int height) {
    if (source.isNull() || width < 1 || height < 1) return {};
    QImage converted;
    const QImage* picture = &source;
    // Other formats go through a copy, declared outside this branch because picture points to it
    // until ScaleArea is done.
    if (source.format() != QImage::Format_ARGB32_Premultiplied) {
        converted = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (converted.isNull()) return {};
        picture = &converted;
    }
    QImage result(width, height, QImage::Format_ARGB32_Premultiplied);
    if (result.isNull()) return {};
    ScaleArea(reinterpret_cast<const uint32_t*>(picture->constBits()), picture->width(),
              picture->height(), picture->bytesPerLine(), from,
              reinterpret_cast<uint32_t*>(result.bits()), width, height, result.bytesPerLine());
    return result;
}

} // namespace Filters
