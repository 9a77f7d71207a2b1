#pragma once
// CMap: the program's owned 32-bit picture. It is a Bvid::Frame (so any video reader can
// decode into it) that knows its size and owns its pixels: rows packed (stride = width * 4),
// pixels 0xAARRGGBB words. Four operations: resize, fill, unscaled clipped copy and
// point-sampled stretched copy; none blends, every pixel moves as a whole word, alpha included.
//
// A map has no lock: whoever shares one between threads guards it.
#include <cstdint>
#include <memory>

#include "audiofile/video.h"

struct CMapPoint {
    float x = 0;
    float y = 0;
};

// Left, top, right, bottom in destination pixels; right and bottom exclusive.
struct CMapRect {
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
};

class CMap : public Bvid::Frame {
public:
    // Throws what Resize throws.
    CMap(int width, int height);
    virtual ~CMap();
    CMap(const CMap&) = delete;
    CMap& operator=(const CMap&) = delete;

    // Stores the size and stride first; throws std::bad_alloc when width * height is below 1
    // (or beyond what an int counts), keeping the old array. Allocates only when the pixel count
    // exceeds the capacity; the array never shrinks and is never cleared or copied.
    void Resize(int width, int height);
    // Every pixel becomes `colour`.
    void Fill(uint32_t colour) noexcept;
    // Copies the whole map, its top-left corner at `position` (truncated toward zero), into a
    // foreign 32-bit buffer of destWidth x destHeight pixels whose rows are destPitch bytes
    // apart, clipped to that buffer.
    void CopyTo(CMapPoint position, int destWidth, int destHeight, int destPitch,
                uint32_t* destPixels) const noexcept;
    // Scales the whole map onto `rect` of a foreign buffer by point sampling, clipped to it.
    void StretchTo(CMapRect rect, int destWidth, int destHeight, int destPitch,
                   uint32_t* destPixels) const noexcept;

    [[nodiscard]] int Width() const noexcept { return width_; }
    [[nodiscard]] int Height() const noexcept { return height_; }
    [[nodiscard]] int Capacity() const noexcept { return capacity_; }

private:
    int width_ = 0;
    int height_ = 0;
    int capacity_ = 0;
    std::unique_ptr<uint32_t[]> owned_;
};
