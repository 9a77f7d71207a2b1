#pragma once
// Endpoint devices (interface kind 3) over the PulseAudio API. Outputs are the server's sinks;
// inputs are its sources, then every sink again as "LOOPBACK <name>", which records what the
// sink plays (its monitor). Devices run shared on the endpoint's own format (32-bit float at
// its rate and channel count); a resampling stage converts when the caller's rate differs.
// They also answer endpoint volume in dB and the endpoint's state.
//
// The server has no exclusive mode: an exclusive open falls back to shared use, as an
// endpoint that refuses exclusive use does.
#include "platform/sound/pulse.h"
#include "playback/deviceio.h"

#include "audiofile/plugin/bap.h"

namespace Bfx {
class Transform;
}
class TransformPolyphaseResample;
class Resampler;

namespace DeviceIOWASAPI {

// A failed endpoint call inside this back end; never leaves it (every operation catches it
// and answers false or -1).
class HRError {
public:
    explicit HRError(int code) noexcept : code_(code) {}
    [[nodiscard]] int Code() const noexcept { return code_; }

private:
    int code_;
};

// Passes a non-negative result code through and throws HRError for a negative one.
int CheckHResult(int result);

class OSDeviceIO : public DeviceIO {
public:
    OSDeviceIO(std::wstring name, std::wstring endpointId, std::wstring description, bool loopback);
    ~OSDeviceIO() override;

    DeviceIO& Assign(const DeviceIO& other) override;
    bool Open(int shareMode, int bufferMs, int rate, int channels, int bits) override;
    bool Start() override;
    bool Stop() override;
    [[nodiscard]] bool IsRunning() override { return started_; }
    void Reset() override;
    void Close() override;
    // The open format, or (closed) the endpoint's own; valid bits for extensible records.
    void GetFormat(int& rate, int& channels, int& bits) override;
    // True when the endpoint exists and the server can carry the format.
    [[nodiscard]] bool IsFormatSupported(int rate, int channels, int bits) override;
    bool GetVolume(double& levelDb, double* minDb, double* maxDb) override;
    bool SetVolume(double levelDb) override;
    [[nodiscard]] EndpointState State() override;

    [[nodiscard]] const std::wstring& EndpointId() const noexcept { return endpointId_; }
    [[nodiscard]] bool IsLoopback() const noexcept { return loopback_; }
    [[nodiscard]] const WaveFormatRecord& Format() const noexcept { return wave_; }
    [[nodiscard]] int BufferFrames() const noexcept { return bufferFrames_; }

protected:
    [[nodiscard]] Sound::Pulse::Flow EndpointFlow() const noexcept;
    [[nodiscard]] virtual bool IsInput() const noexcept = 0;
    void CopyIdentityTo(OSDeviceIO& clone) const;

    std::wstring endpointId_;
    WaveFormatRecord wave_{};
    bool started_ = false;
    bool loopback_ = false;
    int bufferFrames_ = 0;
    int64_t bufferDuration_ = 0; // 100-ns units
    Sound::Pulse::Stream client_;
    int callerChannels_ = 0;
    Heap<float> floats_; // max(caller, device channels) x 32768 floats
};

class OSDeviceIOPlay final : public OSDeviceIO {
public:
    OSDeviceIOPlay(std::wstring name, std::wstring endpointId, std::wstring description);
    ~OSDeviceIOPlay() override;

    [[nodiscard]] std::unique_ptr<DeviceIO> Clone() const override;
    // Buffers are at most 500 ms; rate 0 means the device's.
    bool Open(int shareMode, int bufferMs, int rate, int channels, int bits) override;
    // Writes when at least 20 ms of the buffer are free; returns the frames taken from the
    // source (at the caller's rate).
    int Play(Bfx::Transform* source) override;
    [[nodiscard]] long double Position() override;
    void Reset() override;

    [[nodiscard]] bool IsResampling() const noexcept { return resampling_; }

protected:
    [[nodiscard]] bool IsInput() const noexcept override { return false; }

private:
    // Stands between the source and the resampling stage and counts the frames read from the
    // source, which is what Play answers.
    class CountingSource;

    int64_t framesWritten_ = 0;
    std::unique_ptr<CountingSource> counter_;
    std::unique_ptr<TransformPolyphaseResample> stage_;
    int stageChunk_ = 0;
    int stageRate_ = 0;
    int stageDeviceRate_ = 0;
    bool resampling_ = false;
};

class OSDeviceIORecord final : public OSDeviceIO {
public:
    OSDeviceIORecord(std::wstring name, std::wstring endpointId, std::wstring description,
                     bool loopback);
    ~OSDeviceIORecord() override;

    [[nodiscard]] std::unique_ptr<DeviceIO> Clone() const override;
    bool Open(int shareMode, int bufferMs, int rate, int channels, int bits) override;
    // Null buffer: converts the next packet (at the caller's rate and channels) and answers
    // the frames waiting. With a buffer: copies up to `capacity` of them; the rest waits.
    int Record(float* buffer) override;
    void Flush() override;
    [[nodiscard]] long double Position() override;
    void Reset() override;
    void Close() override;

    [[nodiscard]] bool IsResampling() const noexcept { return resampling_; }

protected:
    [[nodiscard]] bool IsInput() const noexcept override { return true; }

private:
    bool Grow(size_t floats);

    int64_t framesDelivered_ = 0;
    int waiting_ = 0;
    bool lastSilent_ = false;
    int callerRate_ = 0;
    std::unique_ptr<Resampler> resampler_;
    double resamplerFactor_ = 0;
    Heap<float> resampled_;
    bool resampling_ = false;
};

// Appends the devices of one direction: outputs are the sinks; inputs are the sources, then
// (when that listing worked) every sink as a loopback input. The default endpoint of a flow
// goes to the front. Display names carry the suffix of the sum of their first 16 UTF-16 code
// units.
bool EnumerateWasapiDevices(DeviceList& list, int direction);
// One flow: render endpoints when loopback is set or direction is 1, else capture endpoints.
bool EnumerateEndpoints(DeviceList& list, int direction, bool loopback);
// The sum of the first 16 UTF-16 code units of a display name (fewer for a shorter name).
[[nodiscard]] unsigned NameHash(const std::wstring& name);

} // namespace DeviceIOWASAPI
