#pragma once
// The stored fields of the video formats of the FFmpeg-based readers and writers: picture size,
// frame rate and video bit rate, and the sound's channels, rate and bit rate, with the setters
// they share. A format that takes sound settings adds its own setters for them.
#include <cstdint>

#include "audiofile/video.h"
#include "platform/base/berr.h"

class StoredVideoFormat : public Bvid::Format {
public:
    int SetSize(int width, int height) override {
        width_ = width;
        height_ = height;
        return 0;
    }
    // Berr::NotSupported unless above 0.
    int SetFrameRate(double fps) override {
        if (!(fps > 0)) return Berr::NotSupported;
        frameRate_ = fps;
        return 0;
    }
    int SetVideoBitRate(int bits) override {
        videoBitRate_ = bits;
        return 0;
    }
    int ChannelMask() const override { return channelMask_; }
    int Channels() const override { return channels_; }
    int AudioRate() const override { return rate_; }
    int AudioBitRate() const override { return audioBitRate_; }
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    double FrameRate() const override { return frameRate_; }
    int VideoBitRate() const override { return videoBitRate_; }
    bool Equals(const Bvid::Format*) const override { return false; }
    const wchar_t* Description() const override { return L""; }

protected:
    int width_ = 640, height_ = 480;
    double frameRate_ = 30.0;
    int videoBitRate_ = 10000000;
    int channels_ = 2, channelMask_ = 3; // stereo: front left and right
    int rate_ = 44100, audioBitRate_ = 128000;
};
