#pragma once
// Whole-picture operations of the video effects over premultiplied 32-bit pictures
// (QImage::Format_ARGB32_Premultiplied: each pixel the bytes B, G, R, A, colour channels
// already multiplied by alpha). Each works in place, in parallel over rows through the shared
// pool, and does nothing to an empty picture or one of another format.
#include <QImage>
#include <cstdint>
#include <memory>

namespace Filters {

// True for a non-empty picture in the format these filters work on.
[[nodiscard]] bool IsWorkPicture(const QImage& picture) noexcept;

// Room for n words. Up to the pixels of a 4K UHD picture twice over, the calling thread keeps
// it for its next call (a fresh large block every call would cost the system's page mapping
// each time); more lives in `once` and goes with it. The words are not cleared.
[[nodiscard]] uint32_t* KeptRoom(size_t n, std::unique_ptr<uint32_t[]>& once);

// A copy of a work picture in the calling thread's KeptRoom: valid until that thread's next
// KeptRoom or KeptCopy, or while `once` lives.
[[nodiscard]] QImage KeptCopy(const QImage& picture, std::unique_ptr<uint32_t[]>& once);

// Grey by luma: every pixel's B, G and R become
//   grey = 0.2126 R + 0.7152 G + 0.0722 B   (BT.709 weights, here (13933 R + 46871 G + 4732 B
//   + 32768) >> 16 in integers), alpha kept.
// The weights sum to one, so a premultiplied pixel stays premultiplied.
void Monochrome(QImage& picture);

// The grey value of Monochrome for one pixel word 0xAARRGGBB.
[[nodiscard]] inline uint32_t LumaOf(uint32_t p) noexcept {
    return (((p >> 16) & 0xFF) * 13933u + ((p >> 8) & 0xFF) * 46871u + (p & 0xFF) * 4732u +
            32768u) >>
           16;
}

// Mirror left to right: pixel (x, y) := pixel (w - 1 - x, y).
void FlipHorizontal(QImage& picture);
// Upside down: row y := row h - 1 - y.
void FlipVertical(QImage& picture);

// Alpha inverted, colours kept where alpha allows: each pixel is taken out of premultiplied
// form (c' = 255 c / a truncated, at most 255; a = 0 gives c' = 0), its alpha becomes
// a' = 255 - a, and it is premultiplied again (c'' = c' a' / 255 truncated). An opaque pixel
// becomes 0x00000000, a fully transparent one opaque black. Integer arithmetic throughout.
void InvertAlpha(QImage& picture);

// Makes every colour channel at most its pixel's alpha, so that a picture whose bytes were
// changed one by one is a valid premultiplied picture again (blending relies on it).
void ClampToAlpha(QImage& picture);
// The same for one pixel word.
[[nodiscard]] inline uint32_t ClampToAlpha(uint32_t p) noexcept {
    const uint32_t a = p >> 24;
    if (a == 255) return p;
    uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    if (r > a) r = a;
    if (g > a) g = a;
    if (b > a) b = a;
    return (a << 24) | (r << 16) | (g << 8) | b;
}

} // namespace Filters

namespace Filters {

// `source` blended over `target` (two pictures of one size) at `opacity` (0..1), premultiplied
// source-over, each channel rounded from
//   out = s * opacity + d * (1 - sa * opacity / 255)
// (s, sa the source's channel and alpha, d the target's). Pictures of different sizes or
// formats, an empty picture, or an opacity of 0 or NaN change nothing; above 1 counts as 1.
void BlendOver(QImage& target, const QImage& source, float opacity);

} // namespace Filters
