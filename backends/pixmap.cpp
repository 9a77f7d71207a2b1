/*
 * Keeps a picture as one packed block of 32-bit words and copies it into buffers owned by others.
 * Resize sets the size and the array that the other methods work on, so it comes first; the
 * constructor is just a call to it. Both copy methods cut their target area down to the
 * destination before they write, then step through source rows by the map's width and destination
 * rows by the caller's pitch.
 */
#include "backends/pixmap.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

CMap::CMap(int width, int height) {
    Resize(width, height);
}

CMap::~CMap() = default;

void CMap::Resize(int width, int height) {
    width_ = width;
    height_ = height;
    stride = int(std::clamp<int64_t>(int64_t(width) * 4, INT_MIN, INT_MAX));
    const int64_t count = int64_t(width) * int64_t(height);
    // The upper bound keeps the byte count, not just the pixel count, within an int: 536870911
    // pixels at most.
    if (width < 1 || height < 1 || count < 1 || count > INT_MAX / 4) throw std::bad_alloc();
    if (count > capacity_) {
        owned_.reset();
        pixels = nullptr;
        owned_.reset(new uint32_t[size_t(count)]);
        capacity_ = int(count);
        pixels = owned_.get();
    }
}

void CMap::Fill(uint32_t colour) noexcept {
    if (!pixels || width_ < 1 || height_ < 1) return;
    std::fill_n(pixels, size_t(width_) * size_t(height_), colour);
}

void CMap::CopyTo(CMapPoint position, int destWidth, int destHeight, int destPitch,
                  uint32_t* destPixels) const noexcept {
    if (!pixels || !destPixels) return;
    int x = int(position.x);
    int y = int(position.y);
    int64_t w = width_;
    int64_t h = height_;
    const uint32_t* source = pixels;
    // A negative offset drops pixels from the front of each row. With x = -3 and a width of 10,
    // the source starts 3 pixels in, 7 remain and the copy starts at column 0.
    if (x < 0) {
        w += x;
        source += -int64_t(x);
        x = 0;
    }
    if (x + w > destWidth) w = int64_t(destWidth) - x;
    if (y < 0) {
        h += y;
        source += -int64_t(y) * width_;
        y = 0;
    }
    if (y + h > destHeight) h = int64_t(destHeight) - y;
    // A map wholly outside the destination ends here, since clipping leaves it zero or negative
    // pixels.
    if (w <= 0 || h <= 0) return;
    const int64_t step = destPitch >> 2;
    uint32_t* dest = destPixels + int64_t(y) * step + x;
    for (int64_t row = 0; row < h; ++row) {
        std::memcpy(dest, source, size_t(w) * 4);
        source += width_;
        dest += step;
    }
}

void CMap::StretchTo(CMapRect rect, int destWidth, int destHeight, int destPitch,
                     uint32_t* destPixels) const noexcept {
    if (!pixels || !destPixels || width_ < 1 || height_ < 1) return;
    // Source pixels per destination pixel, from the unclipped rectangle.
    const float sx = float(width_) / (rect.right - rect.left);
    const float sy = float(height_) / (rect.bottom - rect.top);
    const float left = rect.left < 0 ? 0.0f : rect.left;
    const float top = rect.top < 0 ? 0.0f : rect.top;
    const float right = rect.right > float(destWidth) ? float(destWidth) : rect.right;
    const float bottom = rect.bottom > float(destHeight) ? float(destHeight) : rect.bottom;
    const float columnsF = right - left;
    const float rowsF = bottom - top;
    if (!(columnsF >= 1.0f) || !(rowsF >= 1.0f)) return; // also rejects NaN
    const int columns = int(columnsF);
    const int rows = int(rowsF);
    // The part cut off at the top or left is skipped in the source too: a top of -10 at half a
    // source row per destination row starts at source row 5.
    const int64_t sourceRow0 = int64_t((top - rect.top) * sy);
    const int64_t sourceColumn0 = int64_t((left - rect.left) * sx);
    const int64_t destRow0 = int64_t(top);
    const int64_t destColumn0 = int64_t(left);
    const int64_t step = destPitch >> 2;
    for (int i = 0; i < rows; ++i) {
        // Rounding can reach one past the last row or column: stay inside the map.
        const int64_t sourceRow =
            std::min<int64_t>(sourceRow0 + int64_t(float(i) * sy), height_ - 1);
        const uint32_t* source = pixels + sourceRow * width_;
        uint32_t* dest = destPixels + (destRow0 + i) * step + destColumn0;
        // Four source columns drawn eight wide give sx = 0.5, so the columns read are 0, 0, 1, 1,
        // 2, 2, 3, 3.
        for (int j = 0; j < columns; ++j) {
            const int64_t column =
                std::min<int64_t>(sourceColumn0 + int64_t(float(j) * sx), width_ - 1);
            dest[j] = source[column];
        }
    }
}
