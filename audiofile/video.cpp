/*
 * Backs a video stream with one still picture: SetImage takes the size, the rate and a private
 * copy of the pixels, and ReadFrame hands that copy out whatever position was sought. SetImage
 * must come first, since until then the height is 0 and ReadFrame writes nothing. Both copy by the
 * height in format_, as a frame does not state its own.
 */
#include "audiofile/video.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Bvid {
Format::~Format() = default;
} // namespace Bvid

int StreamFormat::SetSize(int width, int height) {
    width_ = width;
    height_ = height;
    return 0;
}

int StreamFormat::SetFrameRate(double fps) {
    frameRate_ = fps;
    return 0;
}

StreamImage::~StreamImage() = default;

int StreamImage::SetImage(const Bvid::Frame& picture, const Bvid::Format& formatSource,
                          double seconds) {
    format_.SetSize(formatSource.Width(), formatSource.Height());
    format_.SetFrameRate(formatSource.FrameRate());
    pixels_.reset();
    stride_ = 0;
    const int height = format_.Height();
    if (picture.pixels && picture.stride > 0 && height > 0) {
        const size_t bytes = static_cast<size_t>(height) * static_cast<size_t>(picture.stride);
        pixels_.reset(new (std::nothrow) uint8_t[bytes]);
        // Size and rate are already the new ones here, while the duration is still the old one;
        // with the old copy gone, ReadFrame gives cleared frames.
        if (!pixels_) return Berr::OutOfMemory;
        std::memcpy(pixels_.get(), picture.pixels, bytes);
        stride_ = picture.stride;
    }
    duration_ = seconds;
    return 0;
}

int StreamImage::Open(const wchar_t* /*path*/, int /*flags*/) {
    return Berr::NotSupported;
}

int StreamImage::ReadFrame(Bvid::Frame* frame) {
    if (!frame || !frame->pixels || frame->stride <= 0) return Berr::BadFormat;
    const int height = format_.Height();
    if (height <= 0) return 0;
    auto* out = reinterpret_cast<uint8_t*>(frame->pixels);
    if (!pixels_) {
        // No picture: transparent black.
        std::memset(out, 0, static_cast<size_t>(height) * static_cast<size_t>(frame->stride));
        return 0;
    }
    if (frame->stride == stride_) {
        std::memcpy(out, pixels_.get(), static_cast<size_t>(height) * static_cast<size_t>(stride_));
        return 0;
    }
    // With a frame stride of 400 and a picture stride of 416, 400 bytes of each row are copied. In
    // a wider frame the rest of each row stays untouched.
    const size_t rowBytes = static_cast<size_t>(std::min(frame->stride, stride_));
    for (int row = 0; row < height; ++row)
        std::memcpy(out + static_cast<size_t>(row) * static_cast<size_t>(frame->stride),
                    pixels_.get() + static_cast<size_t>(row) * static_cast<size_t>(stride_),
                    rowBytes);
    return 0;
}

int StreamImage::Seek(double /*seconds*/) {
    return 0;
}

int StreamImage::Close() {
    pixels_.reset();
    stride_ = 0;
    return 0;
}
