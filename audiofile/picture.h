#pragma once
// Decoded video pictures into 32-bit frames (bytes B, G, R, A), and line-pair deinterlacing.
#include "audiofile/video.h"

enum YuvKind : int {
    YuvPacked422 = 0, // YUY2
    YuvPlanarUV = 1,  // 4:2:0, U plane then V plane
    YuvPlanarVU = 2,  // 4:2:0, V plane then U plane (YV12)
    Yuv32Bit = 3,     // already 32-bit pixels; negative stride: rows stored bottom-up
};

// Converts `sourceRows` rows of `source` into width x height pixels of alpha 255 in the
// frame. A source stride of 0 means the packed row length; a negative one is used by its
// magnitude (kind 3: bottom-up rows). Unknown kinds give false and write nothing.
bool YuvToRgb32(int kind, const uint8_t* source, int sourceStride, int sourceRows,
                Bvid::Frame& frame, int width, int height);

// Each pair of rows (0 and 1, 2 and 3 ...) becomes the byte-wise average of both, rounded
// down. A last row without a partner stays as it is.
void Deinterlace(Bvid::Frame& frame, int width, int height);
