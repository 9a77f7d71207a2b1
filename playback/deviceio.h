#pragma once
// Sound devices. A DeviceIO is one sound endpoint in one direction (output or input) behind one
// audio interface: kind 2 devices play and record through plain device streams (the
// DirectSound-style back end, over ALSA), kind 3 devices through endpoint streams with
// loopback inputs, endpoint volume and state (the WASAPI-style back end, over PulseAudio).
// The audio player pulls the project mix into an output device, the recorders read an input
// device, and the playback settings choose the output device.
//
// Lists are rebuilt whenever they are needed: ListAudioDevices fills a DeviceList with closed
// devices; a caller clones the one it wants and owns the clone (open, start, pump, stop,
// close). A clone never shares a connection or buffer with the device it came from.
//
// A device is used by one thread at a time: the UI thread opens it, then the player or
// recorder thread pumps, stops and closes it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Bfx {
class Transform;
}

// The wave format record of a device: 40 bytes, little-endian, laid out as format tag,
// channels, samples per second, average bytes per second, block align, container bits, extra
// size, valid bits, channel mask and a 16-byte sub-format identifier. Plain records use the
// first 18 bytes (extra size 0).
#pragma pack(push, 1)
struct WaveFormatRecord {
    uint16_t formatTag;
    uint16_t channels;
    uint32_t samplesPerSec;
    uint32_t avgBytesPerSec;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    uint16_t extraSize;
    uint16_t validBitsPerSample;
    uint32_t channelMask;
    uint8_t subFormat[16];
};
#pragma pack(pop)
static_assert(sizeof(WaveFormatRecord) == 40);

inline constexpr uint16_t kWaveFormatPcm = 1;
inline constexpr uint16_t kWaveFormatFloat = 3;
inline constexpr uint16_t kWaveFormatExtensible = 0xFFFE;

// Builds a record. Variant 0: plain (tag 3 for 32 bits, else 1). Variant 1: extensible with
// the float (32 bits) or integer sub-format and a channel mask for the channel count.
// Variant 3: as 1, but 24 bits travel in a 32-bit container. 32 bits always means float.
void MakeWaveFormat(WaveFormatRecord& record, int rate, int channels, int bits, int variant);
// Copies the 18 plain bytes and the source's extra bytes (at most 22).
void CopyWaveFormat(WaveFormatRecord& record, const WaveFormatRecord& source);
// Whole frames of `ms` milliseconds in bytes, rounded down.
[[nodiscard]] int DurationToBytes(int ms, const WaveFormatRecord& record);
// True when the record carries float samples (tag 3 or the float sub-format), false for
// integer PCM; `known` tells whether it is either.
[[nodiscard]] bool IsFloatFormat(const WaveFormatRecord& record, bool* known = nullptr);

// Rewrites `frames` interleaved frames in place from `from` to `to` channels: extra channels
// are dropped, missing ones are zero (mono to stereo copies the sample to both). The buffer
// must hold frames x max(from, to) floats.
void AdaptChannels(float* buffer, int from, int to, int frames);

// Captured integer samples to float, scaled by 2^(bits-1) like every decoded sample: 16-bit
// x 1/32768, packed 24-bit (three bytes, lowest first) as the top of a 32-bit integer and
// 32-bit x 1/2^31.
void Int16ToFloat(float* out, const int16_t* in, size_t count);
void Int24ToFloat(float* out, const uint8_t* in, size_t count);
void Int32ToFloat(float* out, const int32_t* in, size_t count);

class DeviceIO {
public:
    // Interface kinds.
    static constexpr int kBase = 0;
    static constexpr int kDirectSound = 2;
    static constexpr int kWasapi = 3;

    explicit DeviceIO(int kind = kBase) noexcept : kind_(kind) {}
    virtual ~DeviceIO();
    DeviceIO(const DeviceIO&) = delete;
    DeviceIO& operator=(const DeviceIO&) = delete;

    // The operations in the order every back end implements them.

    // Copies the display name, module and description (never the kind); back ends also copy
    // their identity when the kinds match.
    virtual DeviceIO& Assign(const DeviceIO& other);
    // A new closed device of the same class with the same identity and format.
    [[nodiscard]] virtual std::unique_ptr<DeviceIO> Clone() const = 0;
    // shareMode 1 asks for exclusive use, anything else shares; bits 0 means the device's own.
    virtual bool Open(int shareMode, int bufferMs, int rate, int channels, int bits) = 0;
    // Why the last Open failed, in words for the user; empty when the back end cannot tell.
    [[nodiscard]] virtual std::wstring OpenFailure() const { return {}; }
    virtual bool Start() = 0;
    virtual bool Stop() = 0;
    // Output: takes frames from `source` into the device. Returns the frames taken, 0 when
    // the device had no room, negative on failure (the device is then stopped).
    virtual int Play(Bfx::Transform* source);
    // Input, in two calls: with a null buffer, the frames waiting; with a buffer, copies the
    // frames the null call announced (the caller makes room for all of them) and returns how
    // many. Negative on failure.
    virtual int Record(float* buffer);
    // Input: drops captured data not yet read.
    virtual void Flush();
    [[nodiscard]] virtual bool IsRunning() = 0;
    // Seconds played or recorded since the last reset.
    [[nodiscard]] virtual long double Position() = 0;
    // Stops, empties the buffers and sets the position back to 0.
    virtual void Reset() = 0;
    virtual void Close() = 0;
    virtual void GetFormat(int& rate, int& channels, int& bits) = 0;
    [[nodiscard]] virtual bool IsFormatSupported(int rate, int channels, int bits) = 0;
    // Endpoint volume in dB; false where the back end has none.
    virtual bool GetVolume(double& levelDb, double* minDb = nullptr, double* maxDb = nullptr) = 0;
    virtual bool SetVolume(double levelDb) = 0;
    // The endpoint's state; devices without one are always active.
    enum class EndpointState {
        Active = 0,
        Absent = 1, // not present or unplugged
        Disabled = 2,
        Unknown = 3,
    };
    [[nodiscard]] virtual EndpointState State();

    [[nodiscard]] int Kind() const noexcept { return kind_; }
    // Unique within a list; shown in device boxes and stored in settings.
    [[nodiscard]] const std::wstring& Name() const noexcept { return name_; }
    // The device stream a plain device opens (empty for endpoint devices).
    [[nodiscard]] const std::wstring& Module() const noexcept { return module_; }
    // The endpoint's own name without decoration.
    [[nodiscard]] const std::wstring& Description() const noexcept { return description_; }

protected:
    std::wstring name_;
    std::wstring module_;
    std::wstring description_;

private:
    const int kind_;
};

using DeviceList = std::vector<std::unique_ptr<DeviceIO>>;

// The process-wide audio interface: 1 automatic, 2 plain devices, 3 endpoint devices. Starts
// at 2. 1 and 3 become 3 when the endpoint back end lists at least one output, else 2; other
// values are stored as given. Written on the UI thread.
bool SelectAudioApi(int api);
[[nodiscard]] int GetAudioApi() noexcept;

// Appends the devices of one direction (1 output, 0 input) of an interface (1 the current
// setting, 2, 3). False for any other interface or when listing fails; devices appended
// before a failure stay in the list.
bool ListAudioDevices(DeviceList& list, int direction, int api);
// Removes and deletes the devices from the back until the list is empty.
void ClearAudioDeviceList(DeviceList& list);

// " [XXXX]": the suffix that keeps display names apart, at least four upper-case hex digits.
[[nodiscard]] std::wstring DeviceHashSuffix(unsigned hash);
