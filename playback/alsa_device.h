#pragma once
// Plain output and input devices (interface kind 2) over ALSA device streams. Output writes
// ahead into the device's ring buffer whenever at least a quarter of it is free, and keeps
// writing silence once the source has ended; input reads what the device captured. Under- and
// overruns are recovered by the stream layer and never end a run.
//
// The device identity is the ALSA PCM name: "default" is always listed first.
#include "platform/sound/alsa.h"
#include "playback/deviceio.h"

#include <vector>

namespace DeviceIODirectSound {

class OSDeviceIO : public DeviceIO {
public:
    // The identity a listing gives: display name, PCM name and description.
    OSDeviceIO(std::wstring name, std::string pcm, std::wstring description);

    DeviceIO& Assign(const DeviceIO& other) override;
    [[nodiscard]] bool IsRunning() override { return running_; }
    void GetFormat(int& rate, int& channels, int& bits) override;
    bool GetVolume(double&, double*, double*) override { return false; }
    bool SetVolume(double) override { return false; }
    [[nodiscard]] std::wstring OpenFailure() const override { return stream_.LastError(); }

    [[nodiscard]] const std::string& Pcm() const noexcept { return pcm_; }
    [[nodiscard]] const WaveFormatRecord& Format() const noexcept { return wave_; }
    [[nodiscard]] int BufferBytes() const noexcept { return bufferBytes_; }

    // Shortest buffer the device is opened with; shorter requests get 500 ms.
    static constexpr int kMinBufferMs = 50;

protected:
    // The stream layout that carries the wave format.
    [[nodiscard]] Sound::Alsa::SampleFormat StreamFormat() const noexcept;

    std::string pcm_;
    WaveFormatRecord wave_{};
    bool running_ = false;
    int bufferBytes_ = 0;
    int bufferMs_ = 0;
    Sound::Alsa::Pcm stream_;
    std::vector<uint8_t> bytes_; // device-format samples, sized when the buffer is made
};

class OSDeviceIOPlay final : public OSDeviceIO {
public:
    using OSDeviceIO::OSDeviceIO;
    ~OSDeviceIOPlay() override;

    [[nodiscard]] std::unique_ptr<DeviceIO> Clone() const override;
    // Share mode is ignored; bits 16 and 24 are integers, 32 float.
    bool Open(int shareMode, int bufferMs, int rate, int channels, int bits) override;
    bool Start() override;
    bool Stop() override;
    // Writes only when at least a quarter of the buffer is free, at most 32768 frames a call;
    // frames the source did not deliver are written as silence and counted.
    int Play(Bfx::Transform* source) override;
    [[nodiscard]] long double Position() override;
    void Reset() override;
    void Close() override;
    [[nodiscard]] bool IsFormatSupported(int rate, int channels, int bits) override;

    [[nodiscard]] int64_t BytesWritten() const noexcept { return written_; }

private:
    bool CreateBuffers();
    void UpdatePlayed();

    std::vector<float> floats_; // 8 channels x 32768 frames, made once
    int64_t written_ = 0;
    int64_t played_ = 0;
};

class OSDeviceIORecord final : public OSDeviceIO {
public:
    using OSDeviceIO::OSDeviceIO;
    ~OSDeviceIORecord() override;

    [[nodiscard]] std::unique_ptr<DeviceIO> Clone() const override;
    bool Open(int shareMode, int bufferMs, int rate, int channels, int bits) override;
    bool Start() override;
    bool Stop() override;
    // The first calls after a start answer 0 while they discard rate / 100 bytes (the
    // device's first moments); afterwards the frames waiting.
    int Record(float* buffer) override;
    void Flush() override;
    [[nodiscard]] long double Position() override;
    void Reset() override;
    void Close() override;
    [[nodiscard]] bool IsFormatSupported(int rate, int channels, int bits) override;

private:
    bool CreateBuffer();
    int WaitingCount();

    int discarded_ = 0;
    int waiting_ = 0;
    int64_t read_ = 0;
};

// Appends the devices of one direction (1 output, 0 input): "default" first, then every PCM
// the ALSA configuration describes. The display name is the description with the suffix of
// the PCM name's byte sum.
bool EnumerateDirectSoundDevices(DeviceList& list, int direction);

} // namespace DeviceIODirectSound
