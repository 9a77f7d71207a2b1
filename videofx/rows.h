#pragma once
// Row loops of the pixel effects: a picture's rows split over the shared filter pool.
#include "platform/filters/pool.h"

#include <QImage>
#include <cstdint>

// The work of one pixel of these effects in the pool's units (Filters::ForRows): a few dozen
// operations, or a colour model.
constexpr long long kEffectPixelCost = 16;

// Calls fn(row, width, y) for every row of a picture (32-bit pixels), in parallel.
template <class Fn> void ForEachRow(QImage& picture, Fn fn) {
    const int w = picture.width();
    uchar* bits = picture.bits(); // detaches on this thread, before the workers start
    const qsizetype stride = picture.bytesPerLine();
    Filters::ForRows(picture.height(), w * kEffectPixelCost, [&](int first, int last) {
        for (int y = first; y < last; ++y)
            fn(reinterpret_cast<uint32_t*>(bits + y * stride), w, y);
    });
}

// The same over two pictures of one size: fn(row of a, row of b, width, y); b is only read.
template <class Fn> void ForEachRow2(QImage& a, const QImage& b, Fn fn) {
    const int w = a.width();
    uchar* bitsA = a.bits();
    const uchar* bitsB = b.constBits();
    const qsizetype strideA = a.bytesPerLine(), strideB = b.bytesPerLine();
    Filters::ForRows(a.height(), w * kEffectPixelCost, [&](int first, int last) {
        for (int y = first; y < last; ++y)
            fn(reinterpret_cast<uint32_t*>(bitsA + y * strideA),
               reinterpret_cast<const uint32_t*>(bitsB + y * strideB), w, y);
    });
}
