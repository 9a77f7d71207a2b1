#include "platform/cmaccel/yuv.h"

namespace Accel {

namespace {

inline uint8_t Clip(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// BT.601 studio range in 8.8 fixed point:
//   R = 1.164 (Y-16) + 1.596 (V-128)
//   G = 1.164 (Y-16) - 0.391 (U-128) - 0.813 (V-128)
//   B = 1.164 (Y-16) + 2.018 (U-128)
inline void Pixel(int y, int u, int v, uint8_t* out) {
    const int c = 298 * (y - 16) + 128;
    const int d = u - 128;
    const int e = v - 128;
    out[0] = Clip((c + 516 * d) >> 8);
    out[1] = Clip((c - 100 * d - 208 * e) >> 8);
    out[2] = Clip((c + 409 * e) >> 8);
    out[3] = 255;
}

} // namespace

void Yuv422ToBgra(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width,
                  int height) {
    for (int row = 0; row < height; ++row) {
        const uint8_t* s = src + static_cast<intptr_t>(row) * srcStride;
        uint8_t* d = dst + static_cast<intptr_t>(row) * dstStride;
        int x = 0;
        for (; x + 1 < width; x += 2, s += 4, d += 8) {
            Pixel(s[0], s[1], s[3], d);
            Pixel(s[2], s[1], s[3], d + 4);
        }
        if (x < width) {
            // An odd width ends on half a pair: Y and U are there, V is taken from the pair
            // before (neutral when there is none).
            Pixel(s[0], s[1], x >= 2 ? s[-1] : 128, d);
        }
    }
}

void Yuv420ToBgra(const uint8_t* y, int yStride, const uint8_t* u, const uint8_t* v,
                  int chromaStride, uint8_t* dst, int dstStride, int width, int height) {
    for (int row = 0; row < height; ++row) {
        const uint8_t* ys = y + static_cast<intptr_t>(row) * yStride;
        const uint8_t* us = u + static_cast<intptr_t>(row / 2) * chromaStride;
        const uint8_t* vs = v + static_cast<intptr_t>(row / 2) * chromaStride;
        uint8_t* d = dst + static_cast<intptr_t>(row) * dstStride;
        for (int x = 0; x < width; ++x, d += 4)
            Pixel(ys[x], us[x / 2], vs[x / 2], d);
    }
}

// Inverse of the above, in 8.8 fixed point:
//   Y = 16 + 0.257 R + 0.504 G + 0.098 B
//   U = 128 - 0.148 R - 0.291 G + 0.439 B
//   V = 128 + 0.439 R - 0.368 G - 0.071 B
void BgraToYuv420(const uint8_t* src, int srcStride, uint8_t* y, int yStride, uint8_t* u,
                  uint8_t* v, int chromaStride, int width, int height) {
    for (int row = 0; row < height; ++row) {
        const uint8_t* s = src + static_cast<intptr_t>(row) * srcStride;
        uint8_t* yd = y + static_cast<intptr_t>(row) * yStride;
        for (int x = 0; x < width; ++x, s += 4)
            yd[x] = Clip(((66 * s[2] + 129 * s[1] + 25 * s[0] + 128) >> 8) + 16);
    }
    for (int row = 0; row < (height + 1) / 2; ++row) {
        const uint8_t* s0 = src + static_cast<intptr_t>(2 * row) * srcStride;
        const uint8_t* s1 = 2 * row + 1 < height ? s0 + srcStride : s0;
        uint8_t* ud = u + static_cast<intptr_t>(row) * chromaStride;
        uint8_t* vd = v + static_cast<intptr_t>(row) * chromaStride;
        for (int x = 0; x < (width + 1) / 2; ++x) {
            const int x0 = 8 * x;
            const int x1 = 2 * x + 1 < width ? x0 + 4 : x0;
            const int b = s0[x0] + s0[x1] + s1[x0] + s1[x1];
            const int g = s0[x0 + 1] + s0[x1 + 1] + s1[x0 + 1] + s1[x1 + 1];
            const int r = s0[x0 + 2] + s0[x1 + 2] + s1[x0 + 2] + s1[x1 + 2];
            // Sums of four: scale by 1/4 inside the rounding.
            ud[x] = Clip(((-38 * r - 74 * g + 112 * b + 512) >> 10) + 128);
            vd[x] = Clip(((112 * r - 94 * g - 18 * b + 512) >> 10) + 128);
        }
    }
}

} // namespace Accel
