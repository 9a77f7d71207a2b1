#pragma once
// YUV <-> 32-bit pixel conversions. 32-bit pixels are bytes blue, green, red, alpha in memory.
// Strides are in bytes and positive. Pictures made here for encoders are ITU-R BT.601 with
// studio range (Y 16..235, chroma 16..240 around 128); pictures read from decoders take the
// matrix and range their stream states (YuvMatrix).
#include <cstdint>

namespace Accel {

// The luma weights of red and blue of the usual colour matrices.
inline constexpr double kBt601Red = 0.299, kBt601Blue = 0.114;
inline constexpr double kBt709Red = 0.2126, kBt709Blue = 0.0722;
inline constexpr double kBt2020Red = 0.2627, kBt2020Blue = 0.0593;
inline constexpr double kSmpte240Red = 0.212, kSmpte240Blue = 0.087;
inline constexpr double kFccRed = 0.30, kFccBlue = 0.11;

// A YUV -> RGB conversion in 13-bit fixed point; with d = U - 128, e = V - 128 and
// y = Y - black:
//   R = (luma y + redV e + 4096) >> 13
//   G = (luma y + greenU d + greenV e + 4096) >> 13
//   B = (luma y + blueU d + 4096) >> 13
// clamped to 0..255. The factors are within 1/16384 of the exact ones, so every result is the
// exactly rounded value or, at a tie, its neighbour.
struct YuvMatrix {
    int16_t luma = 0, redV = 0, greenU = 0, greenV = 0, blueU = 0;
    int16_t black = 16;
};
// The matrix with the red and blue luma weights kr and kb, studio range (Y 16..235, chroma
// 16..240) or full range (0..255 both).
YuvMatrix MakeYuvMatrix(double kr, double kb, bool fullRange) noexcept;

// Planar YUV to 32-bit pixels with alpha 255. The chroma planes are subsampled by
// 2^chromaShiftX across and 2^chromaShiftY down (0 or 1 each; 1, 1 is 4:2:0); each chroma
// sample colours the block of pixels it covers.
void YuvToBgra(const YuvMatrix& matrix, const uint8_t* y, int yStride, const uint8_t* u,
               int uStride, const uint8_t* v, int vStride, int chromaShiftX, int chromaShiftY,
               uint8_t* dst, int dstStride, int width, int height);

// The same with every pixel's chroma interpolated linearly from the chroma samples around it
// (the nearest two each way that is subsampled), so colour edges are not blocks of two and the
// colours sit where the stream puts them. `across` and `down` site the chroma samples as the
// scaler's chroma positions do: in 1/256 of a luma sample from the first luma sample of their
// block, 0 on it, 128 between its two, 256 (down only) on the second; along a direction without
// subsampling they are not used. The weights are quarters each way (1:3, 2:2 or 4:0), the sums
// rounded once. Without subsampling this is YuvToBgra.
void YuvToBgraSmooth(const YuvMatrix& matrix, const uint8_t* y, int yStride, const uint8_t* u,
                     int uStride, const uint8_t* v, int vStride, int chromaShiftX, int chromaShiftY,
                     int across, int down, uint8_t* dst, int dstStride, int width, int height);

// The same for pictures that go on to an encoder through BgraToYuv420: each pixel's chroma is
// interpolated by four taps across and four down (in 160ths: at a quarter of the way from one
// sample to the next -18, 146, 34, -2; halfway -10, 90, 90, -10; on a sample that sample),
// which BgraToYuv420's chroma filter undoes exactly, so that a picture made 4:2:0 again at a
// centred siting gets its chroma samples back (to the rounding, and but for colours beyond the
// RGB cube), where linear interpolation would blur them and each sample's colour on its block
// would sharpen them. Sited as YuvToBgraSmooth; the chroma meets the matrix in 64ths of a level.
void YuvToBgraForEncoder(const YuvMatrix& matrix, const uint8_t* y, int yStride, const uint8_t* u,
                         int uStride, const uint8_t* v, int vStride, int chromaShiftX,
                         int chromaShiftY, int across, int down, uint8_t* dst, int dstStride,
                         int width, int height);

// Packed 4:2:2 (YUY2: Y0 U Y1 V), BT.601 studio range, to 32-bit pixels with alpha 255.
void Yuv422ToBgra(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width,
                  int height);
// Planar 4:2:0 (chroma planes of half width and half height, rounded up), BT.601 studio range,
// to 32-bit pixels with alpha 255. `chromaStride` is the row step of both chroma planes.
void Yuv420ToBgra(const uint8_t* y, int yStride, const uint8_t* u, const uint8_t* v,
                  int chromaStride, uint8_t* dst, int dstStride, int width, int height);

// 32-bit pixels to planar 4:2:0, BT.601 studio range (alpha ignored). Each chroma sample sits
// in the middle of its 2x2 block and weighs the 4x4 pixels around it by -1, 9, 9, -1 across
// times -1, 9, 9, -1 down (a pixel beyond an edge repeats the edge's): over a flat area or a
// ramp that is the block's mean, and colour edges keep what the half-size planes can hold. In
// 15-bit fixed point with the sums rounded to nearest, so a flat block's values are the exactly
// rounded BT.601 ones or, at a tie, a neighbour:
//   Y = ((8414 R + 16519 G + 3208 B + 2^14) >> 15) + 16
//   U = ((-4857 r - 9535 g + 14392 b + 2^22) >> 23) + 128
//   V = ((14392 r - 12052 g - 2340 b + 2^22) >> 23) + 128
// where r, g, b are the weighted sums of the sixteen pixels (the weights add up to 256).
void BgraToYuv420(const uint8_t* src, int srcStride, uint8_t* y, int yStride, uint8_t* u,
                  uint8_t* v, int chromaStride, int width, int height);

// BgraToYuv420, then fitted to what a decoder makes of the planes where colours reach the edge
// of the RGB cube (a component at 0 or 255 among colours that spread widely around it, and the
// blocks next to those). A decoder clips what lies beyond the cube, so there the plain
// conversion does not give the colours back: a video's saturated colours that a 32-bit
// picture took clipped pull the chroma they share toward neutral, and white beside colours
// takes their chroma. Twice, each pixel's colour as a decoder gives it (chroma interpolated by
// YuvToBgraForEncoder's taps at the centred siting, BT.601 studio range, clipped) is compared
// with the pixel's, and the difference, made YUV, is added to its luma and, through the chroma
// filter, to its chroma samples. Elsewhere the planes are BgraToYuv420's. For pictures made
// offline (fuses): where such colours fill the picture it takes several times as long as the
// plain conversion.
void BgraToYuv420Fitted(const uint8_t* src, int srcStride, uint8_t* y, int yStride, uint8_t* u,
                        uint8_t* v, int chromaStride, int width, int height);

} // namespace Accel
