#pragma once
// YUV <-> 32-bit pixel conversions, ITU-R BT.601 with studio range (Y 16..235, chroma
// 16..240 around 128), as decoders deliver and encoders expect. 32-bit pixels are bytes
// blue, green, red, alpha in memory. Strides are in bytes and positive.
#include <cstdint>

namespace Accel {

// Packed 4:2:2 (YUY2: Y0 U Y1 V) to 32-bit pixels with alpha 255.
void Yuv422ToBgra(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width,
                  int height);
// Planar 4:2:0 (chroma planes of half width and half height, rounded up) to 32-bit pixels
// with alpha 255. `chromaStride` is the row step of both chroma planes.
void Yuv420ToBgra(const uint8_t* y, int yStride, const uint8_t* u, const uint8_t* v,
                  int chromaStride, uint8_t* dst, int dstStride, int width, int height);
// 32-bit pixels to planar 4:2:0; each chroma sample averages its 2x2 block (alpha ignored).
void BgraToYuv420(const uint8_t* src, int srcStride, uint8_t* y, int yStride, uint8_t* u,
                  uint8_t* v, int chromaStride, int width, int height);

} // namespace Accel
