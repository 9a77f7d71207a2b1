#pragma once
// WindowsMedia: the media services' video reader and its MP4 writer; WMVFile: the same set up
// to write Windows Media (ASF) files. Both implement the video file interface.
//
// Reading decodes the first video stream of any file the FFmpeg libraries read into 32-bit
// pictures, frame-accurately (through the FFmpeg video reader); the format names H.264 files
// "MP4 video". The sound of a file read here goes through the audio reader named by AudioHint.
//
// Writing goes through the media sink (backends/media_sink.h): ".mp4" is H.264 (Main profile,
// 4:2:0) with AAC; ".wmv" is ASF with Windows Media Video 8 and Windows Media Audio 2 (the
// FFmpeg libraries have no encoder of the later Windows Media Video 9). Pictures are converted
// to planar 4:2:0 (BT.601, studio range) here; sizes are made even when the file is created.
//
// One object serves one role (reader or writer) and is used by one thread at a time, except
// that a writer takes sound and pictures on two threads at once (its format's flags say
// Bvid::kConcurrentWrites): the two streams encode side by side and share only the muxer.
#include <cstdint>
#include <memory>
#include <vector>

#include "audiofile/video.h"
#include "backends/ffmpeg_video.h"
#include "backends/media_sink.h"

// The encoding parameters of the MP4 and WMV writers, and what the reader found.
class WindowsMediaFormat : public StoredVideoFormat {
public:
    static constexpr const wchar_t* Mp4Name = L"MP4 video";
    static constexpr const wchar_t* WmvName = L"WMV video";

    explicit WindowsMediaFormat(const wchar_t* name = Mp4Name) : name_(name) {}

    // MP4 and WMV: mono or stereo only (the WMA encoder takes no more); at most 8 channels
    // anywhere. Berr::NotSupported refused.
    int SetChannelMask(int mask) override;
    // MP4: 44100 or 48000 only; WMV: at most 48000.
    int SetAudioRate(int rate) override;
    // MP4: 96000, 128000, 160000 or 192000 only; WMV: 24000 at least.
    int SetAudioBitRate(int bits) override;
    int Flags() const override { return flags_; }
    Bvid::Format* Clone() const override;
    const wchar_t* Name() const override { return name_; }
    // "m4a" for MP4 video, else "wmv".
    const wchar_t* Extension() const override;

    bool IsMp4() const noexcept;
    bool IsWmv() const noexcept;
    void SetName(const wchar_t* name) noexcept { name_ = name; }
    void SetFlags(int flags) noexcept { flags_ = flags; }
    // Reader only: 3 (32-bit pictures) is what the reader delivers.
    int layout = 3;
    bool interlaced = false;

private:
    const wchar_t* name_;
    int flags_ = 0;
};

class WindowsMedia : public Bvid::VideoFile {
public:
    // A new object, or null when the FFmpeg libraries cannot be loaded.
    static WindowsMedia* Create();
    ~WindowsMedia() override;

    const wchar_t* Name() const override { return L"Video"; }

    // Reading (Berr codes). Open: 0, or NotFound the file does not open, NoReader no video
    // stream, CodecFailure no decoder, NoAudio no duration, BadFormat an unusable picture size,
    // OutOfMemory.
    int Open(const wchar_t* path, int flags) override;
    // The picture at the wanted time into a frame of the format's size; the wanted time then
    // moves on by one frame; past the last picture but before the file's end, the last
    // picture. NotOpen, ReadError, NoAudio the wanted time lies at or past the file's end.
    int ReadFrame(Bvid::Frame* frame) override;
    // Negative seconds count as 0. NotOpen, SeekError cannot reposition.
    int Seek(double seconds) override;
    int Close() override;

    // Writing. Create: 0, or NotOpen writing already, BadFormat a format that is not "MP4
    // video" or "WMV video" or a size below 2, CodecFailure an encoder refuses the streams,
    // CreateFailed the file cannot be made.
    int Create(const wchar_t* path, const Bvid::Format* format) override;
    // Interleaved floats of the format's channel count; 0 without writing when it has none.
    // NotOpen not writing, WriteError.
    int WriteAudio(const float* buffer, int frames) override;
    // A 32-bit picture of at least the output size; a negative time follows the previous
    // frame at the frame rate. NotOpen, BadFormat no pixels, WriteError.
    int WriteFrame(const Bvid::Frame* frame, double seconds) override;
    // NotOpen not writing, CloseFailed finishing failed.
    int CloseWrite() override;

    bool HasAudio() const override;
    const wchar_t* AudioHint() const override { return L"Media Foundation <Brevix*>"; }
    double Duration() const override;
    // The output format while writing, else the input format.
    Bvid::Format* Format() override;
    // Reading: pictures at that size, as libavVideo::File gives them; NotOpen, NotSupported
    // while writing.
    int SetPictureSize(int width, int height) override;
    // Reading as libavVideo::File's KeepDecoded and ReadPlanes (which moves the wanted time on
    // by one frame as ReadFrame does; NoAudio at the file's end).
    void KeepDecoded() noexcept;
    // As libavVideo::File's.
    void SetForEncoder(bool encoder) noexcept;
    int ReadPlanes(uint8_t* const data[3], const int stride[3], uint64_t held, uint64_t& serial);
    // Writing: true.
    bool TakesPlanes() const override { return sink_ != nullptr; }
    // 4:2:0 planes of the output size, copied into the encoder's picture; as WriteFrame
    // otherwise (BadFormat a plane missing).
    int WritePlanes(const Bvid::Planes* planes, double seconds) override;
    // As WritePlanes, but the encoder takes the planes without a copy: `keeper` keeps them
    // unchanged for as long as the encoder refers to them (MediaSink::Writer::SendPlanes).
    int WriteSharedPlanes(const Bvid::Planes* planes, std::shared_ptr<const void> keeper,
                          double seconds);

    // Bytes of one uncompressed picture handed to the encoder for a picture conversion
    // (1 planar 4:2:0, 3 32-bit) and size.
    static int64_t SampleBytes(int conversion, int width, int height);

protected:
    WindowsMedia(const LibavApi& api, std::unique_ptr<libavVideo::File> reader,
                 const wchar_t* name);

private:
    // The time of the picture written next in 100 ns ticks: `seconds`, or the place after the
    // pictures written so far when it is negative; counts the picture as written.
    int64_t NextPictureTicks(double seconds);

    const LibavApi& api_;
    std::unique_ptr<libavVideo::File> reader_;
    bool open_ = false;
    double position_ = 0;  // seconds wanted by the next ReadFrame
    double readerAt_ = -1; // the time last sent to the reader
    WindowsMediaFormat input_;
    WindowsMediaFormat output_;
    int conversion_ = 1;
    std::unique_ptr<MediaSink::Writer> sink_;
    std::vector<int16_t> sound_;
    int64_t audioWritten_ = 0;
    int64_t videoWritten_ = 0;
};

class WMVFile : public WindowsMedia {
public:
    using WindowsMedia::Create;
    // A new object writing "WMV video", or null when the FFmpeg libraries cannot be loaded.
    static WMVFile* Create();

private:
    using WindowsMedia::WindowsMedia;
};
