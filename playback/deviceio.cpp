/*
 * Builds and reads wave format records, converts samples to float, and picks the audio interface
 * that device listing uses. The format helpers and converters keep no state and work only on the
 * caller's buffers. The interface choice is the one shared value: SelectAudioApi settles it, and
 * ListAudioDevices falls back on it when asked for api 1.
 */
#include "playback/deviceio.h"

#include "playback/alsa_device.h"
#include "playback/pulse_device.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// The interface setting is written on the UI thread and read by whoever lists or opens
// devices; relaxed order suffices because nothing else is published through it.
std::atomic<int> g_audioApi{2};

// {xxxxxxxx-0000-0010-8000-00AA00389B71} with the first field left to the caller.
constexpr uint8_t kSubFormatTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                        0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

} // namespace

// Bit 0 of variant selects the extensible layout; bit 1 counts only along with it and puts 24-bit
// samples in 32-bit containers. Stereo 24-bit at 44100 has a blockAlign of 6 with variant 1, but 8
// with variant 3, where validBitsPerSample stays 24.
void MakeWaveFormat(WaveFormatRecord& record, int rate, int channels, int bits, int variant) {
    std::memset(&record, 0, sizeof record);
    int container = bits;
    if (variant & 1) {
        record.formatTag = kWaveFormatExtensible;
        record.extraSize = 22;
        record.channelMask = 3;
        const uint32_t first = bits == 32 ? kWaveFormatFloat : kWaveFormatPcm;
        std::memcpy(record.subFormat, &first, 4);
        std::memcpy(record.subFormat + 4, kSubFormatTail, sizeof kSubFormatTail);
        record.validBitsPerSample = static_cast<uint16_t>(bits);
        if ((variant & 2) && bits == 24) container = 32;
        if (channels > 2) {
            static constexpr uint32_t masks[] = {4, 3, 0xF, 0x60F, 0x63F};
            // Indexed by channel pairs: 6 channels take entry 3, 0x60F, which has six bits set.
            // Counts above 8 stay on the last entry.
            record.channelMask = masks[std::min(channels / 2, 4)];
        }
    } else {
        record.formatTag = bits == 32 ? kWaveFormatFloat : kWaveFormatPcm;
    }
    record.channels = static_cast<uint16_t>(channels);
    record.samplesPerSec = static_cast<uint32_t>(rate);
    record.bitsPerSample = static_cast<uint16_t>(container);
    record.blockAlign = static_cast<uint16_t>(channels * (container / 8));
    record.avgBytesPerSec = record.blockAlign * static_cast<uint32_t>(rate);
}

void CopyWaveFormat(WaveFormatRecord& record, const WaveFormatRecord& source) {
    std::memset(&record, 0, sizeof record);
    // The source may be a short record, so only the 18 header bytes and the extra bytes it
    // announces are read, up to the 22 that fit; the rest stays zero.
    const size_t extra = std::min<size_t>(source.extraSize, 22);
    std::memcpy(&record, &source, 18 + extra);
}

int DurationToBytes(int ms, const WaveFormatRecord& record) {
    const int64_t align = record.blockAlign;
    if (align == 0) return 0;
    // Dividing down to whole frames first keeps the result a multiple of blockAlign: 5 ms at
    // 176400 bytes per second and align 4 is 220 frames, 880 bytes. The 64-bit product avoids
    // overflow on long durations.
    const int64_t frames = int64_t(ms) * int64_t(record.avgBytesPerSec) / (align * 1000);
    return static_cast<int>(align * frames);
}

bool IsFloatFormat(const WaveFormatRecord& record, bool* known) {
    uint32_t tag = record.formatTag;
    // An extensible record carries its real tag in the first four subFormat bytes. If the tail
    // differs, the tag stays extensible, so the format is reported as unknown and not float.
    if (tag == kWaveFormatExtensible && record.extraSize >= 22 &&
        std::memcmp(record.subFormat + 4, kSubFormatTail, sizeof kSubFormatTail) == 0)
        std::memcpy(&tag, record.subFormat, 4);
    if (known) *known = tag == kWaveFormatPcm || tag == kWaveFormatFloat;
    return tag == kWaveFormatFloat;
}

// Works in place, so the buffer must have room for frames times the larger channel count.
// Narrowing drops the channels past the new count.
void AdaptChannels(float* buffer, int from, int to, int frames) {
    if (from == to || frames <= 0 || from <= 0 || to <= 0) return;
    if (to < from) {
        for (int f = 1; f < frames; ++f)
            std::memmove(buffer + size_t(f) * to, buffer + size_t(f) * from, sizeof(float) * to);
        return;
    }
    // Widening runs from the last frame back, because each frame moves to a higher offset and
    // would otherwise overwrite samples not yet read. With 3 mono frames, sample 2 goes to slots 4
    // and 5 first.
    for (int f = frames - 1; f >= 0; --f) {
        float* dst = buffer + size_t(f) * to;
        const float* src = buffer + size_t(f) * from;
        if (from == 1 && to == 2) {
            const float v = src[0];
            dst[0] = v;
            dst[1] = v;
        } else {
            std::memmove(dst, src, sizeof(float) * from);
            std::fill(dst + from, dst + to, 0.0f);
        }
    }
}

void Int16ToFloat(float* out, const int16_t* in, size_t count) {
    constexpr float scale = 1.0f / 32768.0f;
    for (size_t i = 0; i < count; ++i)
        out[i] = float(in[i]) * scale;
}

void Int24ToFloat(float* out, const uint8_t* in, size_t count) {
    constexpr double scale = 1.0 / 2147483648.0;
    for (size_t i = 0; i < count; ++i, in += 3) {
        // The three little-endian bytes fill the top of the word, so the sample's sign bit becomes
        // the sign of the int32: 00 00 80 gives -1.0 and 00 00 40 gives 0.5.
        const uint32_t u =
            (uint32_t(in[0]) << 8) | (uint32_t(in[1]) << 16) | (uint32_t(in[2]) << 24);
        out[i] = static_cast<float>(double(static_cast<int32_t>(u)) * scale);
    }
}

void Int32ToFloat(float* out, const int32_t* in, size_t count) {
    constexpr double scale = 1.0 / 2147483648.0;
    // Values close to the positive maximum round up to exactly 1.0 in float, which the 16-bit and
    // 24-bit converters never return.
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<float>(double(in[i]) * scale);
}

DeviceIO::~DeviceIO() = default;

DeviceIO& DeviceIO::Assign(const DeviceIO& other) {
    if (&other != this) {
        name_ = other.name_;
        module_ = other.module_;
        description_ = other.description_;
    }
    return *this;
}

int DeviceIO::Play(Bfx::Transform*) {
    return -1;
}
int DeviceIO::Record(float*) {
    return -1;
}
void DeviceIO::Flush() {}
DeviceIO::EndpointState DeviceIO::State() {
    return EndpointState::Active;
}

std::wstring DeviceHashSuffix(unsigned hash) {
    char text[24];
    // Pads to at least four digits, so 0x1F becomes " [001F]"; a longer hash is written in full.
    std::snprintf(text, sizeof text, " [%04X]", hash);
    return std::wstring(text, text + std::strlen(text));
}

bool SelectAudioApi(int api) {
    // Both values are settled by a trial listing: 3 if it finds a device, otherwise 2. The stored
    // setting therefore never becomes 1, which ListAudioDevices reads as "use the setting".
    if (api == 1 || api == 3) {
        DeviceList trial;
        const bool ok = DeviceIOWASAPI::EnumerateWasapiDevices(trial, 1);
        api = ok && !trial.empty() ? 3 : 2;
        ClearAudioDeviceList(trial);
    }
    g_audioApi.store(api, std::memory_order_relaxed);
    return true;
}

int GetAudioApi() noexcept {
    return g_audioApi.load(std::memory_order_relaxed);
}

bool ListAudioDevices(DeviceList& list, int direction, int api) {
    if (api == 1) api = GetAudioApi();
    switch (api) {
    case DeviceIO::kDirectSound:
        return DeviceIODirectSound::EnumerateDirectSoundDevices(list, direction);
    case DeviceIO::kWasapi:
        return DeviceIOWASAPI::EnumerateWasapiDevices(list, direction);
    default:
        return false;
    }
}

void ClearAudioDeviceList(DeviceList& list) {
    while (!list.empty())
        list.pop_back();
}
