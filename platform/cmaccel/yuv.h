#pragma once
// YUV (BT.601, studio range) to 32-bit pixel conversions.
#include <cstdint>

namespace Accel {

// Packed 4:2:2 (Y0 U Y1 V) to 3-byte pixels R, G, B. `dst` rows are dstStride bytes apart.
void Yuv422ToRgb24(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width,
                   int height);
// Planar 4:2:0 to 4-byte pixels R, G, B, A (A left untouched). `chromaStride` is the row
// step of the U and V planes.
void Yuv420ToRgba(const uint8_t* y, int yStride, const uint8_t* u, const uint8_t* v,
                  int chromaStride, uint8_t* dst, int dstStride, int width, int height);

} // namespace Accel
