#pragma once
// The video file interface shared by video readers and writers and the picture sources of
// the project, and StreamImage, which serves one still picture as every frame of a stream.
//
// The interface has default bodies so that an implementation overrides only what it
// supports: a reader leaves the writing operations at "not supported" (18), a writer the
// reading ones. Never reorder a virtual operation.
#include <cstdint>
#include <memory>

#include "audiofile/plugin/bap.h"

namespace Bvid {

// A picture buffer owned by the caller: rows `stride` bytes apart (stride may exceed
// 4 * width) of 32-bit pixels, bytes blue, green, red, alpha in memory (ARGB as a value).
// The frame does not know its size: the reader's format gives it.
struct Frame {
    int stride = 0;
    uint32_t* pixels = nullptr;
};

// A 4:2:0 picture in three planes (Y, then U and V at half width and height), each row
// `stride[plane]` bytes apart, BT.601 studio range with each chroma sample in the middle of its
// 2 x 2 block; owned by the caller. The planes do not know their size: the writer's format
// gives it.
struct Planes {
    const uint8_t* data[3] = {};
    int stride[3] = {};
};

// Flag of a reader's format: the frames do not come at a steady rate.
inline constexpr int kVariableBitRate = 0x2;

// Flags of a writer's format while it writes (Format::Flags of VideoFile::Format after Create):
// WriteAudio and WriteFrame may run on two threads at once, each call still from one thread at
// a time, so sound and pictures can be encoded side by side.
inline constexpr int kConcurrentWrites = 0x100;

// Flag of a writer's format while it writes: WritePlanes takes 4:2:0 pictures as they are.
inline constexpr int kTakesPlanes = 0x400;

// Flag of a format handed to VideoFile::Create: the pictures come live from a capture, so the
// writer favours encoding speed (a fast encoder preset) over size at the same quality, and a
// recording keeps up with the clock. Writers that know no such choice ignore it.
inline constexpr int kLiveCapture = 0x200;

// Encoding parameters of a video file. Setters answer 18 unless overridden; getters 0.
class Format {
public:
    virtual ~Format();                                                                // slot 0
    virtual void Release() noexcept { delete this; }                                  // slot 1
    virtual int SetChannelMask(int /*mask*/) { return Berr::NotSupported; }           // slot 2
    virtual int SetAudioRate(int /*rate*/) { return Berr::NotSupported; }             // slot 3
    virtual int SetAudioBitRate(int /*bits*/) { return Berr::NotSupported; }          // slot 4
    virtual int SetSize(int /*width*/, int /*height*/) { return Berr::NotSupported; } // 5
    virtual int SetFrameRate(double /*fps*/) { return Berr::NotSupported; }           // slot 6
    virtual int SetVideoBitRate(int /*bits*/) { return Berr::NotSupported; }          // slot 7
    virtual int Flags() const { return 0; }                                           // slot 8
    virtual int ChannelMask() const { return 0; }                                     // slot 9
    virtual int Channels() const { return 0; }                                        // slot 10
    virtual int AudioRate() const { return 0; }                                       // slot 11
    virtual int AudioBitRate() const { return 0; }                                    // slot 12
    virtual int Width() const { return 0; }                                           // slot 13
    virtual int Height() const { return 0; }                                          // slot 14
    virtual double FrameRate() const { return 0.0; }                                  // slot 15
    virtual int VideoBitRate() const { return 0; }                                    // slot 16
    virtual bool Equals(const Format* /*other*/) const { return false; }              // slot 17
    // A new copy owned by the caller (released with Release).
    virtual Format* Clone() const = 0; // slot 18
    // A constant text whose address identifies the family; null by default.
    virtual const wchar_t* Name() const { return nullptr; }        // slot 19
    virtual const wchar_t* Description() const { return nullptr; } // slot 20
    virtual const wchar_t* Extension() const { return nullptr; }   // slot 21
};

// A video reader or writer. Slots 0 to 6 are those of Bbase::PluginObject.
class VideoFile : public Bbase::PluginObject {
public:
    virtual int Open(const wchar_t* path, int flags) = 0; // slot 7
    // Fills a frame of the format's size with the picture at the current position.
    virtual int ReadFrame(Bvid::Frame* frame) = 0; // slot 8
    virtual int Seek(double seconds) = 0;          // slot 9
    // Ends reading.
    virtual int Close() = 0;                                                      // slot 10
    virtual int Create(const wchar_t* /*path*/, const Bvid::Format* /*format*/) { // slot 11
        return Berr::NotSupported;
    }
    // Interleaved float samples.
    virtual int WriteAudio(const float* /*buffer*/, int /*frames*/) { // slot 12
        return Berr::NotSupported;
    }
    // A negative time places the frame after the previous one at the writer's frame rate.
    virtual int WriteFrame(const Bvid::Frame* /*frame*/, double /*seconds*/) { // slot 13
        return Berr::NotSupported;
    }
    virtual int CloseWrite() { return Berr::NotSupported; } // slot 14
    // The file has a sound track.
    virtual bool HasAudio() const { return false; } // slot 15
    // The format hint by which the audio manager reads the sound track
    // (e.g. "libav <Brevix*>"), or null.
    virtual const wchar_t* AudioHint() const { return nullptr; } // slot 16
    virtual double Duration() const = 0;                         // slot 17
    // The file's format, owned by the file.
    virtual Bvid::Format* Format() = 0; // slot 18
    // Asks a reader for pictures of width x height instead of its own size, for a picture that
    // will be drawn at that size: a reader that can scales while it converts (averaging the
    // area each pixel covers) and answers 0, and Format then states the new size; 0 x 0 returns
    // to the file's size. 18 when the reader cannot (its size stays).
    virtual int SetPictureSize(int /*width*/, int /*height*/) { // slot 19
        return Berr::NotSupported;
    }
    // WriteFrame for a picture already in 4:2:0 planes of the format's size (the width and
    // height of a 4:2:0 writer are even); a writer whose format says kTakesPlanes takes them
    // without converting. 18 otherwise.
    virtual int WritePlanes(const Bvid::Planes* /*planes*/, double /*seconds*/) { // slot 20
        return Berr::NotSupported;
    }
};

} // namespace Bvid

// The format of a still or caption stream: size and frame rate (30.0 until set).
class StreamFormat : public Bvid::Format {
public:
    int SetSize(int width, int height) override;
    int SetFrameRate(double fps) override;
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    double FrameRate() const override { return frameRate_; }
    // Streams are never cloned: null.
    Bvid::Format* Clone() const override { return nullptr; }

private:
    int width_ = 0;
    int height_ = 0;
    double frameRate_ = 30.0;
};

// Serves one still picture (or, without one, transparent black) as every frame of a stream
// of a given duration. The caption stream derives from it.
class StreamImage : public Bvid::VideoFile {
public:
    ~StreamImage() override;

    // Takes size and frame rate from `formatSource`, copies the picture (when it has pixels:
    // height * stride bytes) and stores the duration. 7 when the copy cannot be allocated.
    int SetImage(const Bvid::Frame& picture, const Bvid::Format& formatSource, double seconds);

    const wchar_t* Name() const override { return nullptr; }
    int Open(const wchar_t* path, int flags) override;
    // Copies the picture's rows into the frame (each row min(frame stride, picture stride)
    // bytes); without a picture, clears height * frame stride bytes. Returns 0.
    int ReadFrame(Bvid::Frame* frame) override;
    int Seek(double seconds) override;
    // Frees the picture copy.
    int Close() override;
    double Duration() const override { return duration_; }
    Bvid::Format* Format() override { return &format_; }

protected:
    StreamFormat format_;
    int stride_ = 0;
    std::unique_ptr<uint8_t[]> pixels_;
    double duration_ = 0.0;
};
