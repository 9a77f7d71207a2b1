/*
 * Turns decoded YUV or 32-bit pictures into 32-bit frames and blends line pairs of a finished
 * frame in place. YuvToRgb32 checks its input, then derives stride and plane addresses from the
 * kind: YUV data goes to the Accel converters, while 32-bit rows are copied here and then made
 * opaque. Deinterlace averages bytes of the frame itself, so it belongs after the conversion.
 */
#include "audiofile/picture.h"

#include <cstdlib>
#include <cstring>

#include "platform/cmaccel/yuv.h"

namespace {

// Widening the row before the multiplication keeps the byte offset of a large frame from
// overflowing int.
uint8_t* RowOf(Bvid::Frame& frame, int row) {
    return reinterpret_cast<uint8_t*>(frame.pixels) + static_cast<intptr_t>(row) * frame.stride;
}

void SetOpaque(Bvid::Frame& frame, int width, int height) {
    for (int row = 0; row < height; ++row) {
        uint8_t* p = RowOf(frame, row);
        for (int x = 0; x < width; ++x)
            p[4 * x + 3] = 255;
    }
}

} // namespace

bool YuvToRgb32(int kind, const uint8_t* source, int sourceStride, int sourceRows,
                Bvid::Frame& frame, int width, int height) {
    if (kind < YuvPacked422 || kind > Yuv32Bit) return false;
    if (!source || !frame.pixels || width <= 0 || height <= 0) return false;
    auto* dst = reinterpret_cast<uint8_t*>(frame.pixels);
    const int magnitude = std::abs(sourceStride);

    switch (kind) {
    case YuvPacked422: {
        const int stride = sourceStride == 0 ? 2 * width : magnitude;
        Accel::Yuv422ToBgra(source, stride, dst, frame.stride, width, height);
        return true;
    }
    case YuvPlanarUV:
    case YuvPlanarVU: {
        const int stride = sourceStride == 0 ? width : magnitude;
        // The chroma planes start after all sourceRows stored rows, which may be more than the
        // height shown.
        const size_t lumaBytes = static_cast<size_t>(stride) * static_cast<size_t>(sourceRows);
        const uint8_t* second = source + lumaBytes;
        // A chroma plane has half the stride and half the rows, so a quarter of the luma bytes:
        // stride 320 and 240 rows put the second plane at 76800 and the third at 96000.
        const uint8_t* third = second + lumaBytes / 4;
        const uint8_t* u = kind == YuvPlanarUV ? second : third;
        const uint8_t* v = kind == YuvPlanarUV ? third : second;
        Accel::Yuv420ToBgra(source, stride, u, v, stride / 2, dst, frame.stride, width, height);
        return true;
    }
    case Yuv32Bit: {
        const int stride = sourceStride == 0 ? 4 * width : magnitude;
        const size_t rowBytes = static_cast<size_t>(width) * 4;
        if (sourceStride >= 0 && stride == frame.stride) {
            // One block; the last row only as long as a row of pixels.
            std::memcpy(dst, source,
                        static_cast<size_t>(stride) * static_cast<size_t>(height - 1) + rowBytes);
        } else if (sourceStride >= 0) {
            for (int row = 0; row < height; ++row)
                std::memcpy(RowOf(frame, row), source + static_cast<intptr_t>(row) * stride,
                            rowBytes);
        } else {
            // Bottom-up rows: the picture's top row is the last one in memory.
            const int rows = sourceRows > 0 ? sourceRows : height;
            // With 3 rows of stride 16 the copy starts at byte 32, then steps back to 16 and 0.
            const uint8_t* top = source + static_cast<intptr_t>(rows - 1) * stride;
            for (int row = 0; row < height && row < rows; ++row)
                std::memcpy(RowOf(frame, row), top - static_cast<intptr_t>(row) * stride, rowBytes);
        }
        // The copies bring along whatever the fourth source byte held, so alpha is set after them.
        SetOpaque(frame, width, height);
        return true;
    }
    }
    return false;
}

void Deinterlace(Bvid::Frame& frame, int width, int height) {
    if (!frame.pixels || width <= 0) return;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    for (int row = 0; row + 1 < height; row += 2) {
        uint8_t* a = RowOf(frame, row);
        uint8_t* b = RowOf(frame, row + 1);
        for (size_t i = 0; i < rowBytes; ++i) {
            // The sum is formed in int and cannot wrap: 255 and 254 give 509, then 254.
            const auto mean = static_cast<uint8_t>((a[i] + b[i]) / 2);
            a[i] = mean;
            b[i] = mean;
        }
    }
}
