#pragma once
// The common implementation of Bap::AudioFile for the built-in formats. AudioBase owns the
// file, one decoder while reading and one encoder while writing, and turns their exceptions
// into interface codes. A format supplies Open, Create, FinishWriting when it patches headers,
// its name, flags and format objects. Here too: the byte source over one range of a file and the
// stream and block converters that compressed formats run.
#include <cstdint>
#include <functional>
#include <memory>

#include "audiofile/codec.h"
#include "audiofile/file.h"
#include "audiofile/plugin/bap.h"
#include "audiofile/plugin/losses.h"

class AudioBase : public Bap::AudioFile, public Bap::LossList {
public:
    AudioBase() = default;
    ~AudioBase() override;

    int Read(float* buffer, int frames) override;
    int Seek(int64_t frame) override;
    int CloseRead() override;
    int Write(const float* buffer, int frames) override;
    // Ends the encoder (its last samples reach the file), lets the format finish its headers
    // (FinishWriting) and closes the file; a failure of any step, or of the close, is the
    // result, and the object is left closed either way.
    int CloseWrite() override;
    int64_t Length() const override { return length_; }
    // Also fetches the metadata's cue list (without creating it).
    int Init(Bap::Metadata* metadata, Bap::Host* host) override;

protected:
    // The format's last step of writing, between the encoder's end and the file's close:
    // sizes and counts go into the headers. Throws Berr::Exception.
    virtual void FinishWriting() {}
    // Asks the host (go on when there is none); true for go on.
    bool Ask(const wchar_t* question) const;
    // Opens `decoder` and makes it the one reading serves; a null decoder throws 16, a failed
    // open closes it and throws on.
    void StartDecoder(std::unique_ptr<AudioDecoder> decoder);
    // Ends any reading, forgets the length and opens `path` for reading (others may read);
    // throws 2 when the file cannot be opened. The file reports later failures by its result.
    void OpenForReading(const wchar_t* path);
    // Closes the file when the scan of its headers ends, however it ends (decoders read through
    // their own descriptors).
    struct FileCloser {
        File& file;
        ~FileCloser() { file.Close(); }
    };
    // OpenForReading, with the closer of the file for the scan that follows.
    [[nodiscard]] FileCloser OpenToScan(const wchar_t* path) {
        OpenForReading(path);
        return FileCloser{file_};
    }
    // Creates `path` for writing (read and write, plus the `share` mode bits) and starts the
    // encoder `begin` makes: `begin` writes what goes before the samples and returns the
    // encoder, null when it cannot write the format (refused as a bad format). Turns the
    // exception of any step into the result code; a failure closes the file and leaves no
    // encoder.
    int StartWriting(const wchar_t* path, int share,
                     const std::function<std::unique_ptr<AudioEncoder>()>& begin);
    // Runs an opening step and turns its exception into the result code; a failed open leaves
    // the object closed (no decoder, no length).
    template <class Step> int OpenGuarded(Step&& step) {
        const int code = Berr::Guard([&] {
            step();
            return 0;
        });
        if (code != 0) {
            decoder_.reset();
            length_ = 0;
        }
        return code;
    }

    std::unique_ptr<AudioDecoder> decoder_;
    int64_t length_ = 0;
    // The frames the file's headers state when its data holds fewer (a file cut short), else
    // 0: reading ends where the data ends, and the end is said (TakeLosses).
    int64_t statedFrames_ = 0;
    // With statedFrames_: the data holds no marks a reader could find a deletion by (plain
    // samples, frames alike long). Bytes missing anywhere in it, not only at its end, would
    // move every sample after them, so the end is said with the time of all the sound not sure.
    bool missingAnywhere_ = false;
    int64_t readAt_ = 0;       // the frame the next read delivers
    bool endReported_ = false; // an early end was said
    int64_t dataOffset_ = 0;
    int64_t framesWritten_ = 0;
    std::unique_ptr<AudioEncoder> encoder_;
    File file_;
    Bap::MetadataCueList* cueList_ = nullptr;
};

// AudioBase with an options page, made on the first CreatePage and kept.
class BXAudio : public AudioBase {
public:
    ~BXAudio() override;
    Bbase::Page* CreatePage() override { return page_; }

protected:
    Bbase::Page* page_ = nullptr;
};

// Reads one byte range of a file through its own descriptor.
class CodecFileReader : public CodecReader {
public:
    // A length below 0 means up to the end of the file; 0 is an empty range.
    static constexpr int64_t ToEnd = -1;
    CodecFileReader(const wchar_t* path, int64_t start, int64_t length);

    // Opens the path for reading; throws 2 when it cannot, 5 when the start cannot be reached.
    bool Open() override;
    void Close() override;
    // The position is relative to the range start; false beyond its end.
    bool Seek(int64_t position) override;
    int64_t Read(void* buffer, int64_t bytes) override;
    // Moves the file; throws 9 when the move fails, 2 when the reopen fails.
    bool Rename(const wchar_t* oldPath, const wchar_t* newPath) override;

    int64_t RangeLength() const noexcept { return length_; }

private:
    File file_;
    int64_t position_ = 0; // absolute
    int64_t length_;
    int64_t start_;
    std::wstring path_;
};

// Runs a stream converter whose input is compressed bytes and whose output is float frames.
class SequentialDecoder : public AudioDecoder {
public:
    SequentialDecoder(CodecReader* reader, int bitsPerSecond, int rate, int channels);
    int Read(float* out, int frames) override;
    // Estimates the byte position from the bit rate.
    void Seek(int64_t frame) override;
    // Stops the stream after `frames` frames (0: no limit).
    void SetFrameLimit(int64_t frames) noexcept { limit_ = frames; }
    // Seeks land on multiples of `bytes` (whole compressed blocks), so that a converter never
    // starts inside a block.
    void SetSeekAlign(int bytes) noexcept { seekAlign_ = bytes > 1 ? bytes : 1; }
    // Each block of the seek alignment decodes to `frames` frames: seeks go to the block that
    // holds the frame and decode up to it, whatever byte rate the stream states.
    void SetBlockFrames(int64_t frames) noexcept { blockFrames_ = frames > 0 ? frames : 0; }
    // Makes both work buffers at least `bytes` long (before the first read), for converters
    // whose blocks do not fit the usual size.
    void EnsureBuffers(int bytes);

protected:
    // On entry the counts are the bytes available and the room; on return the bytes consumed
    // and produced. `last`: no more input follows.
    virtual void Convert(const uint8_t* in, uint8_t* out, int& inBytes, int& outBytes,
                         bool last) = 0;
    // Drops what is pending after a seek.
    virtual void Restart() {}

    int bitsPerSecond_;
    int rate_;
    int pending_ = 0;
    int pendingOffset_ = 0;
    int inFill_ = 0;
    int64_t delivered_ = 0;
    int64_t limit_ = 0;
    int seekAlign_ = 1;
    int64_t blockFrames_ = 0;
};

// Runs a stream converter from float frames to compressed bytes.
class SequentialEncoder : public AudioEncoder {
public:
    SequentialEncoder(CodecWriter* writer, int channels, int bufferBytes);
    int Encode(const float* in, int frames) override;
    // Drains what is held.
    virtual void Flush();
    // Makes both work buffers at least `bytes` long (before the first frames arrive).
    void EnsureBuffers(int bytes);

protected:
    virtual void Convert(const uint8_t* in, uint8_t* out, int& inBytes, int& outBytes,
                         bool flush) = 0;
    // Restarts the held input (a new stream).
    void Restart() noexcept { held_ = 0; }

    int held_ = 0; // bytes of float frames in the input buffer
};

// Decodes fixed-size blocks of frames.
class BlockDecoder : public AudioDecoder {
public:
    BlockDecoder(CodecReader* reader, int channels, int framesPerBlock, int bytesPerBlock,
                 int bufferBytes = 0x8000);
    int Read(float* out, int frames) override;
    void Seek(int64_t frame) override { frame_ = frame < 0 ? 0 : frame; }

protected:
    // Turns whole blocks of `in` into float frames in `out`; same count rules as the sequential
    // converter.
    virtual void Convert(const uint8_t* in, uint8_t* out, int& inBytes, int& outBytes,
                         bool last) = 0;

    int framesPerBlock_;
    int bytesPerBlock_;
    int64_t frame_ = 0;
};
