/*
 * Rewrites premultiplied pixels in place, and lends scratch memory to callers that need the old
 * pixels while writing. Most operations pass a row function to EachRow; FlipVertical and BlendOver
 * call ForRows themselves because they work on two rows at a time. Pointers to the memory being
 * written are taken on the calling thread before the rows are split, so the workers share one
 * buffer and write different rows of it. KeptCopy builds on KeptRoom and, unlike the in-place
 * operations, leaves the format check to its caller.
 */
#include "platform/filters/pixels.h"

#include "platform/filters/pool.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace Filters {
namespace {

// Calls fn(row pointer, width) for every row, rows split over the pool.
template <class Fn> void EachRow(QImage& picture, Fn fn) {
    const int w = picture.width();
    uchar* bits = picture.bits(); // detaches once, on this thread
    const qsizetype stride = picture.bytesPerLine();
    ForRows(picture.height(), static_cast<long long>(w) * 4, [&](int first, int last) {
        for (int y = first; y < last; ++y)
            fn(reinterpret_cast<uint32_t*>(bits + y * stride), w);
    });
}

} // namespace

uint32_t* KeptRoom(size_t n, std::unique_ptr<uint32_t[]>& once) {
    constexpr size_t kKept = size_t{2} * 3840 * 2160;
    thread_local std::unique_ptr<uint32_t[]> kept;
    thread_local size_t keptSize = 0;
    // The kept block only grows, up to 16,588,800 words (about 66 MB) for each thread; a larger
    // request leaves it alone.
    if (n > kKept) {
        once.reset(new uint32_t[n]);
        return once.get();
    }
    if (keptSize < n) {
        kept.reset();
        kept.reset(new uint32_t[n]);
        keptSize = n;
    }
    return kept.get();
}

QImage KeptCopy(const QImage& picture, std::unique_ptr<uint32_t[]>& once) {
    const int w = picture.width(), h = picture.height();
    // Taken here and not inside the row function: the storage is per thread, so a worker would get
    // its own block instead of the caller's.
    uint32_t* room = KeptRoom(static_cast<size_t>(w) * h, once);
    ForRows(h, static_cast<long long>(w) * 8, [&](int first, int last) {
        for (int y = first; y < last; ++y)
            std::memcpy(room + static_cast<size_t>(y) * w, picture.constScanLine(y),
                        static_cast<size_t>(w) * 4);
    });
    // The image wraps the room without owning it. As the data is passed as const, Qt makes a deep
    // copy before a write through the image.
    return QImage(reinterpret_cast<const uchar*>(room), w, h, static_cast<qsizetype>(w) * 4,
                  QImage::Format_ARGB32_Premultiplied);
}

bool IsWorkPicture(const QImage& picture) noexcept {
    return !picture.isNull() && picture.width() > 0 && picture.height() > 0 &&
           picture.format() == QImage::Format_ARGB32_Premultiplied;
}

void Monochrome(QImage& picture) {
    if (!IsWorkPicture(picture)) return;
    EachRow(picture, [](uint32_t* row, int w) {
        for (int x = 0; x < w; ++x) {
            const uint32_t p = row[x];
            // Opaque pure red, 0xFFFF0000, gives 54 and becomes 0xFF363636.
            const uint32_t g = LumaOf(p);
            row[x] = (p & 0xFF000000u) | (g << 16) | (g << 8) | g;
        }
    });
}

void FlipHorizontal(QImage& picture) {
    if (!IsWorkPicture(picture)) return;
    EachRow(picture, [](uint32_t* row, int w) { std::reverse(row, row + w); });
}

void FlipVertical(QImage& picture) {
    if (!IsWorkPicture(picture)) return;
    const int h = picture.height();
    const qsizetype stride = picture.bytesPerLine();
    const size_t rowBytes = static_cast<size_t>(picture.width()) * 4;
    uchar* bits = picture.bits();
    // Half the rows are enough, as each step swaps a pair: of 5 rows, 0 swaps with 4, 1 with 3,
    // and row 2 stays. Going on would swap them back.
    ForRows(h / 2, static_cast<long long>(rowBytes) * 2, [&](int first, int last) {
        std::array<uchar, 4096> buffer;
        for (int y = first; y < last; ++y) {
            uchar* a = bits + y * stride;
            uchar* b = bits + (h - 1 - y) * stride;
            // A row of 1920 pixels is 7680 bytes, moved as 4096 and then 3584.
            for (size_t done = 0; done < rowBytes; done += buffer.size()) {
                const size_t n = std::min(buffer.size(), rowBytes - done);
                std::memcpy(buffer.data(), a + done, n);
                std::memcpy(a + done, b + done, n);
                std::memcpy(b + done, buffer.data(), n);
            }
        }
    });
}

void InvertAlpha(QImage& picture) {
    if (!IsWorkPicture(picture)) return;
    EachRow(picture, [](uint32_t* row, int w) {
        for (int x = 0; x < w; ++x) {
            const uint32_t p = row[x];
            const uint32_t a = p >> 24;
            if (a == 255) {
                row[x] = 0;
                continue;
            }
            // Has to come before the division by a below.
            if (a == 0) {
                row[x] = 0xFF000000u;
                continue;
            }
            // Out of premultiplied form and back, each step truncated: c 255 / a (at most 255),
            // then that times (255 - a) / 255.
            const uint32_t na = 255 - a;
            uint32_t out = na << 24;
            for (int shift = 0; shift < 24; shift += 8) {
                // With a = 128 and a channel of 64: 64 x 255 / 128 = 127, then 127 x 127 / 255 =
                // 63 under the new alpha 127.
                const uint32_t c = std::min<uint32_t>(((p >> shift) & 0xFF) * 255 / a, 255);
                out |= (c * na / 255) << shift;
            }
            row[x] = out;
        }
    });
}

void ClampToAlpha(QImage& picture) {
    if (!IsWorkPicture(picture)) return;
    // The inner call picks the one-word overload from the header: 0x80FF4010 becomes 0x80804010.
    EachRow(picture, [](uint32_t* row, int w) {
        for (int x = 0; x < w; ++x)
            row[x] = ClampToAlpha(row[x]);
    });
}

} // namespace Filters

namespace Filters {

namespace {

// Each byte of p times k / 255 (k 0 .. 255), rounded to nearest.
inline uint32_t Scale255(uint32_t p, uint32_t k) noexcept {
    // Two channels share a word, 16 bits each; the largest sum, 255 x 255 + 128 + 254 = 65407,
    // cannot carry into the neighbour. Adding the high byte before the shift makes it a division
    // by 255: 200 x 127 = 25400 becomes 100.
    uint32_t rb = (p & 0x00FF00FFu) * k + 0x00800080u;
    rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    uint32_t ag = ((p >> 8) & 0x00FF00FFu) * k + 0x00800080u;
    ag = (ag + ((ag >> 8) & 0x00FF00FFu)) & ~0x00FF00FFu;
    return rb | ag;
}

} // namespace

void BlendOver(QImage& target, const QImage& source, float opacity) {
    if (!IsWorkPicture(target) || !IsWorkPicture(source) || target.size() != source.size()) return;
    if (!(opacity > 0.0f)) return;
    const float k = opacity > 1.0f ? 1.0f : opacity;
    const float a255 = k / 255.0f;
    const int w = target.width();
    uchar* to = target.bits(); // detaches once, on this thread
    const uchar* from = source.constBits();
    const qsizetype toStride = target.bytesPerLine(), fromStride = source.bytesPerLine();
    if (k == 1.0f) {
        // Plain source-over: opaque source pixels are copied, transparent ones skipped, and the
        // rest blended in integers (the same rounding as the formula).
        ForRows(target.height(), static_cast<long long>(w) * 8, [&](int first, int last) {
            for (int y = first; y < last; ++y) {
                auto* __restrict d = reinterpret_cast<uint32_t*>(to + y * toStride);
                const auto* __restrict s = reinterpret_cast<const uint32_t*>(from + y * fromStride);
                for (int x = 0; x < w; ++x) {
                    const uint32_t p = s[x], a = p >> 24;
                    // The word addition in the last case cannot carry between channels while the
                    // source is premultiplied: its channel is at most a, and the scaled target at
                    // most 255 - a.
                    if (a == 255)
                        d[x] = p;
                    else if (a != 0)
                        d[x] = p + Scale255(d[x], 255 - a);
                }
            }
        });
        return;
    }
    // Four float channels a pixel.
    ForRows(target.height(), static_cast<long long>(w) * 144, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            uchar* __restrict d = to + y * toStride;
            const uchar* __restrict s = from + y * fromStride;
            for (int x = 0; x < w * 4; x += 4) {
                // An opaque source channel of 200 over 100 at opacity 0.5 gives 100 + 50 + 0.5,
                // stored as 150.
                const float keep = 1.0f - s[x + 3] * a255;
                for (int c = 0; c < 4; ++c)
                    d[x + c] = static_cast<uchar>(s[x + c] * k + d[x + c] * keep + 0.5f);
            }
        }
    });
}

} // namespace Filters
