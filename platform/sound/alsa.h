#pragma once
// Sound output and capture over ALSA, shaped for the DirectSound-style devices of the engine:
// a listing with the "default" PCM first, and a non-blocking PCM whose pumps ask how much room
// (or data) there is, write (or read) that much and return. Under- and overruns are recovered
// inside this layer (snd_pcm_recover) and never end a run: a running stream restarts by itself
// on the next write or read.
#include <cstdint>
#include <string>
#include <vector>

typedef struct _snd_pcm snd_pcm_t;

namespace Sound::Alsa {

enum class Direction { Playback, Capture };

// Sample layouts the devices use: 16-bit, packed 24-bit and 32-bit little-endian integers,
// and 32-bit float.
enum class SampleFormat { S16, S24Packed, S32, Float };

struct DeviceEntry {
    std::string pcm;          // the name to open ("default", "hw:CARD=PCH,DEV=0", ...)
    std::wstring description; // the configuration's description, lines joined with ", "
};

// Lists the PCMs of one direction: "default" first (its description from the configuration,
// else "Default"), then every PCM the configuration describes for that direction. False when
// the configuration cannot be read; "default" is listed in any case.
bool ListDevices(Direction direction, std::vector<DeviceEntry>& out);

// The range of rates the PCM accepts; false when it cannot be opened.
bool RateRange(const std::string& pcm, Direction direction, unsigned& minRate, unsigned& maxRate);

// Bytes of one sample of a format (2, 3, 4, 4).
[[nodiscard]] int SampleBytes(SampleFormat format) noexcept;

// One open PCM stream. Used by one thread at a time; every call returns at once.
class Pcm {
public:
    Pcm() = default;
    ~Pcm();
    Pcm(const Pcm&) = delete;
    Pcm& operator=(const Pcm&) = delete;

    // Opens the PCM non-blocking with interleaved samples of the exact rate, channels and
    // format, and a ring buffer of about bufferMs. The stream is prepared, not started. A PCM
    // that cannot be opened is tried once more with the configuration read afresh, so that a
    // sound server or card that appeared since the first open is found.
    bool Open(const std::string& pcm, Direction direction, unsigned rate, unsigned channels,
              SampleFormat format, unsigned bufferMs);
    // Why the last Open failed, in words (empty after a success).
    [[nodiscard]] const std::wstring& LastError() const noexcept { return lastError_; }
    void Close() noexcept;
    [[nodiscard]] bool IsOpen() const noexcept { return pcm_ != nullptr; }

    [[nodiscard]] unsigned BufferFrames() const noexcept { return bufferFrames_; }
    [[nodiscard]] unsigned Rate() const noexcept { return rate_; }
    [[nodiscard]] unsigned Channels() const noexcept { return channels_; }
    [[nodiscard]] SampleFormat Format() const noexcept { return format_; }
    [[nodiscard]] int FrameBytes() const noexcept { return frameBytes_; }

    // Starts the stream (playback plays what was written; capture begins to fill).
    bool Start();
    // Stops at once, drops what is queued and prepares the stream for a new start.
    bool Stop();
    [[nodiscard]] bool IsStarted() const noexcept { return started_; }

    // Playback: frames that can be written now (at most the buffer). Capture: frames waiting.
    // Negative on a failure that recovery could not mend.
    long Avail();
    // Playback: frames queued ahead of what is heard; 0 when unknown.
    long Delay();
    // Writes up to `frames` frames; returns the frames taken, negative on failure.
    long Write(const void* data, unsigned long frames);
    // Reads up to `frames` frames; returns the frames read, negative on failure.
    long Read(void* data, unsigned long frames);

    // How many under- or overruns were recovered since opening.
    [[nodiscard]] unsigned long Xruns() const noexcept { return xruns_; }

private:
    bool Recover(int err);

    snd_pcm_t* pcm_ = nullptr;
    Direction direction_ = Direction::Playback;
    unsigned rate_ = 0;
    unsigned channels_ = 0;
    SampleFormat format_ = SampleFormat::S16;
    int frameBytes_ = 0;
    unsigned bufferFrames_ = 0;
    bool started_ = false;
    unsigned long xruns_ = 0;
    std::wstring lastError_;
};

} // namespace Sound::Alsa
