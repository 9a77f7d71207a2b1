/*
 * Plays and records sound through ALSA streams while the rest of the program works with
 * interleaved float samples. The wave format record ties it together: Open fills it in, the stream
 * layout and the sample converters are chosen from it, and byte counts become seconds through it.
 * Output pulls floats from a source, converts them and writes ahead, taking its position from
 * bytes written less those still queued. Input first asks how many frames wait and then fetches
 * that many. Open must succeed before Start, and the listing at the end makes unopened devices.
 */
#include "playback/alsa_device.h"

#include "audiofile/samples.h"
#include "platform/base/text.h"
#include "streams/transform.h"

#include <algorithm>
#include <cstring>

namespace DeviceIODirectSound {

namespace {

using Sound::Alsa::Direction;
using Sound::Alsa::SampleFormat;

// Most frames one Play call handles; floats_ is sized by it, so raising it also raises the memory
// of an opened output.
constexpr int kMaxFrames = 32768;
constexpr int kMaxChannels = 8;

// Floats to the device's samples: 16 and packed 24-bit integers, 32-bit integers when the
// record says PCM (24 valid bits in a 32-bit container), otherwise float as it is.
void ToDevice(const float* in, uint8_t* out, size_t samples, const WaveFormatRecord& w) {
    switch (w.bitsPerSample) {
    case 16:
        FloatToInt16(in, reinterpret_cast<int16_t*>(out), samples);
        return;
    case 24:
        FloatToInt24(in, out, samples);
        return;
    // Both branches use four bytes a sample, so the bit count cannot tell them apart; the record's
    // format does.
    default:
        if (!IsFloatFormat(w))
            FloatToInt32(in, reinterpret_cast<int32_t*>(out), samples);
        else
            std::memcpy(out, in, samples * sizeof(float));
    }
}

// The reverse of ToDevice. Its cases must stay matched with ToDevice and StreamFormat, or samples
// are read in the wrong layout.
void FromDevice(const uint8_t* in, float* out, size_t samples, const WaveFormatRecord& w) {
    switch (w.bitsPerSample) {
    case 16:
        Int16ToFloat(out, reinterpret_cast<const int16_t*>(in), samples);
        return;
    case 24:
        Int24ToFloat(out, in, samples);
        return;
    default:
        if (!IsFloatFormat(w))
            Int32ToFloat(out, reinterpret_cast<const int32_t*>(in), samples);
        else
            std::memcpy(out, in, samples * sizeof(float));
    }
}

} // namespace

OSDeviceIO::OSDeviceIO(std::wstring name, std::string pcm, std::wstring description)
    : DeviceIO(kDirectSound), pcm_(std::move(pcm)) {
    name_ = std::move(name);
    // Reads pcm_, not the parameter, which has been moved from by now.
    module_ = Text::FromUtf8(pcm_);
    description_ = std::move(description);
    // A starting format, so GetFormat has values to report before the first Open replaces them.
    MakeWaveFormat(wave_, 44100, 2, 16, 0);
}

DeviceIO& OSDeviceIO::Assign(const DeviceIO& other) {
    DeviceIO::Assign(other);
    // The cast below relies on the equal kind. The stream, running state and buffer length are not
    // taken over, so an assigned device still needs its own Open.
    if (other.Kind() == Kind() && &other != this) {
        const auto& o = static_cast<const OSDeviceIO&>(other);
        pcm_ = o.pcm_;
        wave_ = o.wave_;
    }
    return *this;
}

void OSDeviceIO::GetFormat(int& rate, int& channels, int& bits) {
    rate = static_cast<int>(wave_.samplesPerSec);
    channels = wave_.channels;
    bits = wave_.bitsPerSample;
}

// Must name the layout ToDevice writes and FromDevice reads for the same record.
SampleFormat OSDeviceIO::StreamFormat() const noexcept {
    switch (wave_.bitsPerSample) {
    case 16:
        return SampleFormat::S16;
    case 24:
        return SampleFormat::S24Packed;
    default:
        return IsFloatFormat(wave_) ? SampleFormat::Float : SampleFormat::S32;
    }
}

// ---- output ----

OSDeviceIOPlay::~OSDeviceIOPlay() {
    Close();
}

// Copies identity, format and buffer length but not the stream or counters: the clone is closed
// until its own Open.
std::unique_ptr<DeviceIO> OSDeviceIOPlay::Clone() const {
    auto d = std::make_unique<OSDeviceIOPlay>(name_, pcm_, description_);
    d->module_ = module_;
    d->wave_ = wave_;
    d->bufferMs_ = bufferMs_;
    return d;
}

bool OSDeviceIOPlay::Open(int, int bufferMs, int rate, int channels, int bits) {
    Close();
    if (rate <= 0 || channels <= 0 || channels > kMaxChannels ||
        (bits != 16 && bits != 24 && bits != 32))
        return false;
    bufferMs_ = bufferMs;
    MakeWaveFormat(wave_, rate, channels, bits, 0);
    // The stream is closed by now, so this just zeroes the counters and the position starts from
    // 0.
    Reset();
    if (!CreateBuffers()) {
        // The device refused the first form of the record, so the other is tried once. wave_ must
        // be rebuilt before the retry because CreateBuffers and StreamFormat read it.
        MakeWaveFormat(wave_, rate, channels, bits, 1);
        if (!CreateBuffers()) {
            Close();
            return false;
        }
    }
    return true;
}

bool OSDeviceIOPlay::CreateBuffers() {
    stream_.Close();
    // Sized for the largest case, 8 x 32768 = 262144 floats, so a reopen with another format needs
    // no new allocation.
    if (floats_.size() < size_t(kMaxChannels) * kMaxFrames)
        floats_.assign(size_t(kMaxChannels) * kMaxFrames, 0.0f);
    if (bufferMs_ < kMinBufferMs) bufferMs_ = 500;
    if (DurationToBytes(bufferMs_, wave_) <= 0) return false;
    if (!stream_.Open(pcm_, Direction::Playback, wave_.samplesPerSec, wave_.channels,
                      StreamFormat(), static_cast<unsigned>(bufferMs_)))
        return false;
    // The device may round the buffer to its own periods: count what it really holds.
    bufferBytes_ = static_cast<int>(stream_.BufferFrames()) * wave_.blockAlign;
    // Holds the largest single write: Play limits its frames both to the ring and to kMaxFrames.
    bytes_.assign(size_t(std::min<int>(stream_.BufferFrames(), kMaxFrames)) * wave_.blockAlign, 0);
    return true;
}

bool OSDeviceIOPlay::Start() {
    if (!stream_.IsOpen()) return false;
    if (!running_) running_ = stream_.Start();
    return running_;
}

bool OSDeviceIOPlay::Stop() {
    if (running_) {
        // The queue length must be read before the stream stops, since the stop empties the queue
        // and the position would be lost.
        UpdatePlayed();
        if (stream_.Stop()) {
            running_ = false;
            // What was queued is dropped: it will never be played.
            written_ = played_;
        }
    }
    return !running_;
}

// Played bytes are those written less those still queued: with 8000 written and 500 frames of 4
// bytes queued, 6000 are played. The clamp and the max keep the result within what was written and
// stop the position from going backwards.
void OSDeviceIOPlay::UpdatePlayed() {
    if (!running_ || written_ == 0) return;
    const int64_t queued = int64_t(stream_.Delay()) * wave_.blockAlign;
    const int64_t now = std::clamp<int64_t>(written_ - queued, 0, written_);
    played_ = std::max(played_, now);
}

// Returns the frames written, 0 when there is too little room yet, or -1 after a failure. Callers
// repeat it until the result is no longer positive.
int OSDeviceIOPlay::Play(Bfx::Transform* source) {
    if (!stream_.IsOpen() || !source) return -1;
    const int align = wave_.blockAlign;
    const long avail = stream_.Avail();
    if (avail < 0) {
        Stop();
        return -1;
    }
    const int64_t free = std::min<int64_t>(int64_t(avail) * align, bufferBytes_);
    // Avoids many tiny writes. A ring of 22050 frames at 4 bytes holds 88200 bytes, so nothing is
    // written until 22050 bytes, or 5513 whole frames, are free.
    if (free < bufferBytes_ / 4) return 0;
    UpdatePlayed();
    const int frames = static_cast<int>(std::min<int64_t>(free / align, kMaxFrames));
    const int channels = wave_.channels;

    int got;
    int sourceChannels;
    try {
        sourceChannels = source->Channels();
        got = source->Read(floats_.data(), frames);
    } catch (...) {
        // An exception from the source is turned into a read failure, so it ends the run below
        // instead of leaving through the caller.
        got = -1;
    }
    if (got < 0) {
        Stop();
        return -1;
    }
    got = std::min(got, frames);
    // A source of another channel count is fitted to the device rather than misread.
    if (sourceChannels != channels && sourceChannels >= 1 && sourceChannels <= kMaxChannels)
        AdaptChannels(floats_.data(), sourceChannels, channels, got);
    // Runs after the channel fitting because the offset counts device channels. With got 1000,
    // frames 5000 and 2 channels, floats 2000 to 9999 become silence.
    std::fill(floats_.begin() + size_t(got) * channels, floats_.begin() + size_t(frames) * channels,
              0.0f);
    ToDevice(floats_.data(), bytes_.data(), size_t(frames) * channels, wave_);
    const long taken = stream_.Write(bytes_.data(), static_cast<unsigned long>(frames));
    if (taken < 0) {
        Stop();
        return -1;
    }
    // Counts what the stream accepted, silence included, so the position keeps advancing after the
    // source has ended.
    written_ += int64_t(taken) * align;
    return static_cast<int>(taken);
}

// Seconds played: 88200 bytes at 176400 bytes a second give 0.5. A format without a byte rate
// gives 0 instead of a division by zero.
long double OSDeviceIOPlay::Position() {
    UpdatePlayed();
    if (wave_.avgBytesPerSec == 0) return 0;
    return static_cast<long double>(played_) / wave_.avgBytesPerSec;
}

void OSDeviceIOPlay::Reset() {
    if (stream_.IsOpen()) stream_.Stop();
    written_ = 0;
    played_ = 0;
    running_ = false;
}

// Leaves the byte counters alone, so Position still answers with the last value; Reset clears
// them.
void OSDeviceIOPlay::Close() {
    stream_.Close();
    running_ = false;
}

// Judged by the device's rate range alone, without opening a stream; channels and bits play no
// part.
bool OSDeviceIOPlay::IsFormatSupported(int rate, int, int) {
    unsigned lo = 0, hi = 0;
    if (!Sound::Alsa::RateRange(pcm_, Direction::Playback, lo, hi)) return false;
    return rate >= 0 && unsigned(rate) >= lo && unsigned(rate) <= hi;
}

// ---- input ----

OSDeviceIORecord::~OSDeviceIORecord() {
    Close();
}

std::unique_ptr<DeviceIO> OSDeviceIORecord::Clone() const {
    auto d = std::make_unique<OSDeviceIORecord>(name_, pcm_, description_);
    d->module_ = module_;
    d->wave_ = wave_;
    d->bufferMs_ = bufferMs_;
    return d;
}

bool OSDeviceIORecord::Open(int, int bufferMs, int rate, int channels, int bits) {
    Close();
    if (rate <= 0 || channels <= 0 || channels > kMaxChannels ||
        (bits != 16 && bits != 24 && bits != 32))
        return false;
    bufferMs_ = bufferMs;
    MakeWaveFormat(wave_, rate, channels, bits, 0);
    Reset();
    if (!CreateBuffer()) {
        MakeWaveFormat(wave_, rate, channels, bits, 1);
        if (!CreateBuffer()) {
            Close();
            return false;
        }
    }
    return true;
}

bool OSDeviceIORecord::CreateBuffer() {
    stream_.Close();
    // Unlike output, a short request is not lengthened here; only a length that comes to no bytes
    // is refused.
    if (bufferMs_ <= 0 || DurationToBytes(bufferMs_, wave_) <= 0) return false;
    if (!stream_.Open(pcm_, Direction::Capture, wave_.samplesPerSec, wave_.channels, StreamFormat(),
                      static_cast<unsigned>(bufferMs_)))
        return false;
    bufferBytes_ = static_cast<int>(stream_.BufferFrames()) * wave_.blockAlign;
    bytes_.assign(size_t(bufferBytes_), 0);
    return true;
}

bool OSDeviceIORecord::Start() {
    if (!stream_.IsOpen()) return false;
    if (!running_) running_ = stream_.Start();
    return running_;
}

bool OSDeviceIORecord::Stop() {
    if (running_ && stream_.Stop()) running_ = false;
    return !running_;
}

// Frames ready to fetch, or -1 on a stream error. The result never exceeds the ring, which is also
// the size of bytes_, so Record can read it in one go.
int OSDeviceIORecord::WaitingCount() {
    const long avail = stream_.Avail();
    if (avail < 0) return -1;
    const int align = wave_.blockAlign;
    const int64_t availBytes = int64_t(avail) * align;
    // The first moments after a start are dropped: rate / 100 bytes (the rate's value taken
    // as a byte count).
    if (discarded_ < static_cast<int>(wave_.samplesPerSec / 100)) {
        long left = avail;
        while (left > 0) {
            // bytes_ is just scratch space here, so each read is cut to the whole frames it can
            // hold.
            const long n =
                stream_.Read(bytes_.data(), static_cast<unsigned long>(std::min<long>(
                                                left, long(bytes_.size() / size_t(align)))));
            if (n <= 0) break;
            left -= n;
        }
        discarded_ += static_cast<int>(std::min<int64_t>(availBytes, 1 << 30));
        return 0;
    }
    return static_cast<int>(std::clamp<int64_t>(availBytes, 0, bufferBytes_) / align);
}

// Used in pairs: a null buffer asks for the waiting frames and remembers the number, then a call
// with a buffer fetches that many. The buffer must have room for that number times the channel
// count in floats.
int OSDeviceIORecord::Record(float* buffer) {
    if (!running_) return -1;
    if (!buffer) {
        const int n = WaitingCount();
        waiting_ = std::max(n, 0);
        return n;
    }
    const int count = waiting_;
    // Cleared before reading, so a second fetch without a new query returns 0 rather than blocking
    // or repeating.
    waiting_ = 0;
    if (count < 1) return 0;
    const int align = wave_.blockAlign;
    if (int64_t(count) * align > bufferBytes_) return -1;
    const long n = stream_.Read(bytes_.data(), static_cast<unsigned long>(count));
    if (n < 0) return -1;
    FromDevice(bytes_.data(), buffer, size_t(n) * wave_.channels, wave_);
    read_ += int64_t(n) * align;
    return static_cast<int>(n);
}

void OSDeviceIORecord::Flush() {
    if (!stream_.IsOpen()) return;
    const int align = wave_.blockAlign;
    // The device goes on capturing while this empties it, so the number of passes is bounded.
    for (int guard = 0; guard < 64; ++guard) {
        const long avail = stream_.Avail();
        if (avail <= 0) break;
        if (stream_.Read(bytes_.data(), static_cast<unsigned long>(std::min<long>(
                                            avail, long(bytes_.size() / size_t(align))))) <= 0)
            break;
    }
    // The frames announced by an earlier query are gone, so that number must not be used for a
    // fetch.
    waiting_ = 0;
}

// Counts frames handed out by Record; discarded and flushed ones do not move it.
long double OSDeviceIORecord::Position() {
    if (wave_.avgBytesPerSec == 0) return 0;
    return static_cast<long double>(read_) / wave_.avgBytesPerSec;
}

void OSDeviceIORecord::Reset() {
    if (stream_.IsOpen()) stream_.Stop();
    // Makes the next queries drop the device's first moments again.
    discarded_ = 0;
    waiting_ = 0;
    read_ = 0;
    running_ = false;
}

void OSDeviceIORecord::Close() {
    stream_.Close();
    running_ = false;
}

// Tries real capture streams, one record form after another, and accepts the first that opens. The
// separate trial stream leaves stream_ and wave_ untouched.
bool OSDeviceIORecord::IsFormatSupported(int rate, int channels, int bits) {
    if (rate <= 0 || channels <= 0 || channels > kMaxChannels) return false;
    const int variants[] = {0, 1, 3};
    for (int v : variants) {
        if (v == 3 && bits != 24) break;
        WaveFormatRecord w;
        MakeWaveFormat(w, rate, channels, bits, v);
        if (w.blockAlign == 0 || w.avgBytesPerSec == 0) continue;
        SampleFormat f;
        if (w.bitsPerSample == 16)
            f = SampleFormat::S16;
        else if (w.bitsPerSample == 24)
            f = SampleFormat::S24Packed;
        else if (w.bitsPerSample == 32)
            f = IsFloatFormat(w) ? SampleFormat::Float : SampleFormat::S32;
        else
            continue;
        // A small trial buffer of 8192 bytes.
        const unsigned ms = std::max(1u, unsigned(8192ull * 1000 / w.avgBytesPerSec));
        Sound::Alsa::Pcm trial;
        if (trial.Open(pcm_, Direction::Capture, unsigned(rate), unsigned(channels), f, ms))
            return true;
    }
    return false;
}

// ---- listing ----

bool EnumerateDirectSoundDevices(DeviceList& list, int direction) {
    std::vector<Sound::Alsa::DeviceEntry> entries;
    const bool ok = Sound::Alsa::ListDevices(
        direction == 1 ? Direction::Playback : Direction::Capture, entries);
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        unsigned hash = 0;
        // A plain byte sum, 741 for "default". Unsigned characters keep bytes above 127 positive
        // whatever the platform's char is.
        for (unsigned char c : e.pcm)
            hash += c;
        std::wstring name = e.description + DeviceHashSuffix(hash);
        // The first entry stands for whichever device the system plays by default; there is
        // no real device behind it to take a description from.
        std::wstring description = i == 0 ? std::wstring() : e.description;
        if (direction == 1)
            list.push_back(
                std::make_unique<OSDeviceIOPlay>(std::move(name), e.pcm, std::move(description)));
        else
            list.push_back(
                std::make_unique<OSDeviceIORecord>(std::move(name), e.pcm, std::move(description)));
    }
    // Entries gathered before a failed listing have still been appended, so false does not mean
    // the list is unchanged.
    return ok;
}

} // namespace DeviceIODirectSound
