/*
 * Plays and records sound through the sound server, using shared streams in the endpoint's own
 * rate and channel count, and lists the endpoints as devices. The common Open writes the
 * endpoint's format to wave_, opens client_ and sizes floats_, the buffer in which both directions
 * convert channels; the output's and input's own Open then prepare a resampler if the caller's
 * rate differs. Play pulls samples from a source, converts them and queues them on the stream,
 * while Record takes one packet from it, converts that and hands it over in a second call. Record
 * needs Start first, whereas Play can fill the stream before it is started.
 */
#include "playback/pulse_device.h"

#include "platform/base/text.h"
#include "streams/resampler.h"
#include "streams/transform.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace DeviceIOWASAPI {

namespace {

using Sound::Pulse::Flow;

// Largest block, in frames, that is read from a source or fed to a resampler at once; floats_ is
// sized from it.
constexpr int kMaxFrames = 32768;
constexpr int kMaxChannels = 8;
constexpr int kMaxBufferMs = 500;
constexpr unsigned kMaxRate = 384000; // the highest rate the sound server carries

// Codes carried by HRError: the endpoint call that failed, negated.
enum : int { kEndpointGone = -1, kStreamFailed = -2, kNoMemory = -3 };

// Turns a failed step into an HRError carrying the code, so that Open and Record can clean up in
// one catch block.
void Require(bool ok, int code) {
    CheckHResult(ok ? 0 : code);
}

} // namespace

// Only negative results throw; zero and positive values are passed back, so a call can be wrapped
// and its result still used.
int CheckHResult(int result) {
    if (result < 0) throw HRError(result);
    return result;
}

// Adds up the first 16 UTF-16 units, so the order of the letters does not count: "ab" and "ba"
// both give 97 + 98 = 195. The sum becomes part of the display name, by which a stored device is
// found again, so changing the sum would make stored names miss.
unsigned NameHash(const std::wstring& name) {
    const std::u16string units = Text::ToUtf16(name);
    unsigned hash = 0;
    // Only the units the name has: a short name adds nothing for the missing positions.
    for (size_t i = 0; i < units.size() && i < 16; ++i)
        hash += units[i];
    return hash;
}

// ---- common ----

OSDeviceIO::OSDeviceIO(std::wstring name, std::wstring endpointId, std::wstring description,
                       bool loopback)
    : DeviceIO(kWasapi), endpointId_(std::move(endpointId)), loopback_(loopback) {
    name_ = std::move(name);
    description_ = std::move(description);
    // A starting format, so that wave_ can be used before the endpoint has been asked; Open and
    // GetFormat overwrite it.
    MakeWaveFormat(wave_, 44100, 2, 32, 1);
}

OSDeviceIO::~OSDeviceIO() = default;

// The endpoint is taken over only from a device of the same kind, which is what the cast relies
// on. The stream is not taken over: a client_ that is open here stays on the old endpoint until
// the next Open.
DeviceIO& OSDeviceIO::Assign(const DeviceIO& other) {
    DeviceIO::Assign(other);
    if (other.Kind() == Kind() && &other != this) {
        const auto& o = static_cast<const OSDeviceIO&>(other);
        endpointId_ = o.endpointId_;
        wave_ = o.wave_;
        loopback_ = o.loopback_;
    }
    return *this;
}

// The clone gets the format and buffer figures but not client_, so it needs its own Open before it
// can play or record.
void OSDeviceIO::CopyIdentityTo(OSDeviceIO& clone) const {
    clone.module_ = module_;
    clone.wave_ = wave_;
    clone.bufferFrames_ = bufferFrames_;
    clone.bufferDuration_ = bufferDuration_;
}

// A loopback device records, yet its endpoint is an output, so format, volume and state must be
// asked for on the render side. Opening the stream differs: there the flow is Capture and the
// loopback flag is passed along.
Flow OSDeviceIO::EndpointFlow() const noexcept {
    return loopback_ || !IsInput() ? Flow::Render : Flow::Capture;
}

// Closes a previous stream first, so a refused request also leaves the device closed. A rate or
// channel count of 0 means the endpoint's own. The rate is only checked here; converting to it is
// left to the output's and input's Open.
bool OSDeviceIO::Open(int shareMode, int bufferMs, int rate, int channels, int bits) {
    Close();
    // Exclusive use needs a complete format.
    if (shareMode == 1 && (rate == 0 || channels == 0 || bits == 0)) return false;
    if (channels < 0 || channels > kMaxChannels || rate < 0) return false;
    // The server has no exclusive mode: every open continues shared, on the endpoint's
    // own format.
    try {
        const std::string id = Text::ToUtf8(endpointId_);
        unsigned deviceRate = 0, deviceChannels = 0;
        Require(Sound::Pulse::GetMixFormat(id, EndpointFlow(), deviceRate, deviceChannels),
                kEndpointGone);
        // From here on wave_ describes the stream, not the caller's request; buffer sizes and
        // positions on the device side are counted in it.
        MakeWaveFormat(wave_, int(deviceRate), int(deviceChannels), 32, 1);
        // Requests under 10 ms are raised to 10 ms. The duration is worked out again from the byte
        // count, in units of 100 ns: 3840 bytes at 384000 bytes per second give 100000, which is
        // 10 ms for the client.
        const int bytes = DurationToBytes(std::max(bufferMs, 10), wave_);
        bufferDuration_ = static_cast<int64_t>(
            std::trunc(double(bytes) / wave_.avgBytesPerSec * 10000000.0 + 0.5));
        const unsigned ms = static_cast<unsigned>(std::max<int64_t>(bufferDuration_ / 10000, 1));
        Require(client_.Open(id, IsInput() ? Flow::Capture : Flow::Render, loopback_, deviceRate,
                             deviceChannels, ms),
                kStreamFailed);
        bufferFrames_ = static_cast<int>(client_.BufferFrames());
        Reset();
        callerChannels_ = channels ? channels : int(deviceChannels);
        // Channels are converted in place, so the buffer must hold the wider of the two layouts: a
        // mono caller on a stereo device needs 2 * 32768 = 65536 floats.
        const size_t size = size_t(std::max<int>(callerChannels_, deviceChannels)) * kMaxFrames;
        if (floats_.Size() != size) Require(floats_.Alloc(size), kNoMemory);
        return true;
    } catch (const HRError&) {
        client_.Close();
        started_ = false;
        return false;
    }
}

// Starting a running stream changes nothing and answers true.
bool OSDeviceIO::Start() {
    if (!client_.IsOpen()) return false;
    if (!started_ && client_.Start()) started_ = true;
    return started_;
}

// True means that the device is not running, also when it was never started. If the client refuses
// to stop, started_ stays set and the answer is false.
bool OSDeviceIO::Stop() {
    if (started_ && client_.IsOpen() && client_.Stop()) started_ = false;
    return !started_;
}

// Unlike Stop, this clears started_ whatever the client answers, so a Start is needed afterwards.
void OSDeviceIO::Reset() {
    if (started_) {
        client_.Stop();
        started_ = false;
    }
    if (client_.IsOpen()) client_.Reset();
}

void OSDeviceIO::Close() {
    client_.Close();
    started_ = false;
}

// While a stream is open its format stands. Otherwise the endpoint is asked again and wave_
// refreshed, with 44100 Hz stereo as the fallback when it does not answer.
void OSDeviceIO::GetFormat(int& rate, int& channels, int& bits) {
    if (!client_.IsOpen()) {
        unsigned r = 0, c = 0;
        if (Sound::Pulse::GetMixFormat(Text::ToUtf8(endpointId_), EndpointFlow(), r, c))
            MakeWaveFormat(wave_, int(r), int(c), 32, 1);
        else
            MakeWaveFormat(wave_, 44100, 2, 32, 1);
    }
    rate = static_cast<int>(wave_.samplesPerSec);
    channels = wave_.channels;
    bits =
        wave_.formatTag == kWaveFormatExtensible ? wave_.validBitsPerSample : wave_.bitsPerSample;
}

// The format need not match the endpoint's, because rate and channels are converted: 22050 Hz mono
// passes on a 48000 Hz stereo endpoint. Beyond the range checks, the question is whether the
// stream is open or the endpoint answers.
bool OSDeviceIO::IsFormatSupported(int rate, int channels, int bits) {
    if (rate <= 0 || unsigned(rate) > kMaxRate || channels <= 0 || channels > kMaxChannels ||
        (bits != 16 && bits != 24 && bits != 32))
        return false;
    if (client_.IsOpen()) return true;
    unsigned r = 0, c = 0;
    return Sound::Pulse::GetMixFormat(Text::ToUtf8(endpointId_), EndpointFlow(), r, c);
}

// On failure none of the outputs is written; the two limits are optional.
bool OSDeviceIO::GetVolume(double& levelDb, double* minDb, double* maxDb) {
    double level = 0;
    if (!Sound::Pulse::GetVolume(Text::ToUtf8(endpointId_), EndpointFlow(), level)) return false;
    levelDb = level;
    if (minDb) *minDb = Sound::Pulse::kMinVolumeDb;
    if (maxDb) *maxDb = Sound::Pulse::MaxVolumeDb();
    return true;
}

bool OSDeviceIO::SetVolume(double levelDb) {
    return Sound::Pulse::SetVolume(Text::ToUtf8(endpointId_), EndpointFlow(), levelDb);
}

DeviceIO::EndpointState OSDeviceIO::State() {
    switch (Sound::Pulse::GetState(Text::ToUtf8(endpointId_), EndpointFlow())) {
    case Sound::Pulse::State::Active:
        return EndpointState::Active;
    case Sound::Pulse::State::Absent:
        return EndpointState::Absent;
    case Sound::Pulse::State::Disabled:
        return EndpointState::Disabled;
    default:
        return EndpointState::Unknown;
    }
}

// ---- output ----

class OSDeviceIOPlay::CountingSource final : public Bfx::Transform {
public:
    // Sits between the real source and the resampling stage and counts the frames that the stage
    // takes, since the stage's own output is in device frames. Failed reads and a missing source
    // add nothing.
    int Read(float* buffer, int frames) override {
        const int n = source_ ? source_->Read(buffer, frames) : 0;
        if (n > 0) taken += n;
        return n;
    }
    bool Seek(double seconds) override { return source_ && source_->Seek(seconds); }
    int64_t taken = 0;
};

OSDeviceIOPlay::OSDeviceIOPlay(std::wstring name, std::wstring endpointId, std::wstring description)
    : OSDeviceIO(std::move(name), std::move(endpointId), std::move(description), false),
      counter_(std::make_unique<CountingSource>()) {}

// The stage may still have counter_ as its source, so it is dropped here while counter_ exists.
OSDeviceIOPlay::~OSDeviceIOPlay() {
    Close();
    stage_.reset();
}

std::unique_ptr<DeviceIO> OSDeviceIOPlay::Clone() const {
    auto d = std::make_unique<OSDeviceIOPlay>(name_, endpointId_, description_);
    CopyIdentityTo(*d);
    return d;
}

// The buffer is capped at 500 ms before the stream is opened. If preparing the stage fails, the
// stream just opened is closed again, so false means a closed device.
bool OSDeviceIOPlay::Open(int shareMode, int bufferMs, int rate, int channels, int bits) {
    bufferMs = std::min(bufferMs, kMaxBufferMs);
    if (!OSDeviceIO::Open(shareMode, bufferMs, rate, channels, bits)) return false;
    const int deviceRate = static_cast<int>(wave_.samplesPerSec);
    if (rate == 0) rate = deviceRate;
    counter_->SetSource(nullptr); // the first Play attaches its source afresh
    try {
        // With a 100 ms buffer and a 44100 Hz source the chunk is 100 * 0.0005 * 44100 = 2205
        // frames. A stage built for the same chunk and rates is used again.
        if (rate != deviceRate) {
            // Half the buffer, in source frames.
            const int chunk = std::clamp(static_cast<int>(bufferMs * 0.0005 * rate), 1, kMaxFrames);
            if (!stage_ || stageChunk_ != chunk || stageRate_ != rate ||
                stageDeviceRate_ != deviceRate) {
                stage_.reset();
                stage_ = TransformPolyphaseResample::CreateForRates(rate, deviceRate, chunk);
                Require(stage_ != nullptr, kNoMemory);
                // Recorded only once the stage exists; after a failure stage_ is null, which
                // forces a new one at the next Open.
                stageChunk_ = chunk;
                stageRate_ = rate;
                stageDeviceRate_ = deviceRate;
            }
        } else {
            stage_.reset();
        }
        resampling_ = stage_ != nullptr;
    } catch (...) {
        stage_.reset();
        resampling_ = false;
        Close();
        return false;
    }
    return true;
}

// Fills the free part of the stream's buffer in one call. Returns the number of frames taken from
// the source, 0 when the device is closed or has too little room, and a negative value on failure,
// which apart from a null source also stops the device.
int OSDeviceIOPlay::Play(Bfx::Transform* source) {
    if (!client_.IsOpen()) return 0;
    if (!source) return -1;
    const long padding = client_.Padding();
    if (padding < 0) {
        Stop();
        return -1;
    }
    const int deviceRate = static_cast<int>(wave_.samplesPerSec);
    // Less than a fiftieth of a second of room is left for a later call. At 48000 Hz that is 960
    // frames: a buffer of 4800 with 4000 still queued has 800 free, so nothing is read.
    const int free = bufferFrames_ - static_cast<int>(padding);
    if (free <= 0 || free < deviceRate / 50) return 0;
    Bfx::Transform* from = source;
    if (resampling_) {
        // A new source is attached afresh, so that the stage looks at its channels again.
        if (counter_->Source() != source) stage_->SetSource(nullptr);
        counter_->SetSource(source);
        // Counted afresh for this call. From 44100 to 48000 Hz, 4800 free device frames take
        // roughly 4410 frames from the source, and that is the number the caller gets.
        counter_->taken = 0;
        if (!stage_->SetSource(counter_.get())) {
            Stop();
            return -1;
        }
        from = stage_.get();
    }
    float* out = client_.GetBuffer(static_cast<unsigned>(free));
    if (!out) {
        Stop();
        return -1;
    }
    const int deviceChannels = wave_.channels;
    bool known = false;
    const bool isFloat = IsFloatFormat(wave_, &known);
    int sourceChannels;
    try {
        sourceChannels = from->Channels();
    } catch (...) {
        sourceChannels = 0;
    }
    // A source whose Channels throws arrives here as 0 and is refused like one with too many
    // channels.
    if (sourceChannels < 1 || sourceChannels > kMaxChannels) {
        Stop();
        return -1;
    }
    // The source may have more channels than Open planned for, so the block shrinks to fit: 65536
    // floats at 8 channels hold 8192 frames.
    const int width = std::max(sourceChannels, deviceChannels);
    const int maxBlock = std::min<int>(kMaxFrames, static_cast<int>(floats_.Size() / width));
    float* floats = floats_.Get();
    int result = 0;
    // Moves on by whole blocks, not by what was read. If 4800 frames are free and the source gives
    // 1000, the other 3800 are queued as silence and the result is 1000.
    for (int done = 0; done < free;) {
        const int block = std::min(free - done, maxBlock);
        int n;
        try {
            n = from->Read(floats, block);
        } catch (...) {
            n = -1;
        }
        // The source's own negative code becomes the result and replaces the frames counted so
        // far.
        if (n < 0) {
            result = n;
            break;
        }
        n = std::min(n, block);
        // Must come before the fill, which finds the end of the samples by the device's channel
        // count.
        AdaptChannels(floats, sourceChannels, deviceChannels, n);
        std::fill(floats + size_t(n) * deviceChannels, floats + size_t(block) * deviceChannels,
                  0.0f);
        float* dst = out + size_t(done) * deviceChannels;
        // The stream always carries float; any other record would be written as silence.
        if (known && isFloat)
            std::memcpy(dst, floats, sizeof(float) * size_t(block) * deviceChannels);
        else
            std::fill(dst, dst + size_t(block) * deviceChannels, 0.0f);
        result += n;
        done += block;
    }
    // The answer is in the source's frames: through the stage, those it took from the source.
    if (result >= 0 && resampling_) result = static_cast<int>(counter_->taken);
    // After a failure nothing is queued: the device stops anyway.
    if (!client_.ReleaseBuffer(result < 0 ? 0u : static_cast<unsigned>(free))) result = -1;
    // The whole free part counts as written, silence included, because Position subtracts the
    // queued frames, which include that silence too.
    if (result < 0)
        Stop();
    else
        framesWritten_ += free;
    return result;
}

// Seconds heard so far: frames written less those still queued. With 48000 written and 4800 queued
// at 48000 Hz it is 43200 / 48000 = 0.9. A failed query of the queue counts as nothing queued.
long double OSDeviceIOPlay::Position() {
    const long padding = client_.IsOpen() ? client_.Padding() : 0;
    const int64_t played = framesWritten_ - std::max(padding, 0L);
    if (wave_.samplesPerSec == 0) return 0;
    return static_cast<long double>(std::max<int64_t>(played, 0)) / wave_.samplesPerSec;
}

// Detaching and rewinding the stage keeps sound from before the reset out of what follows. With
// the counter's source cleared, the next Play sees a new source and attaches it afresh.
void OSDeviceIOPlay::Reset() {
    OSDeviceIO::Reset();
    framesWritten_ = 0;
    if (resampling_ && stage_) {
        stage_->SetSource(nullptr);
        stage_->Rewind();
    }
    counter_->SetSource(nullptr);
}

// ---- input ----

OSDeviceIORecord::OSDeviceIORecord(std::wstring name, std::wstring endpointId,
                                   std::wstring description, bool loopback)
    : OSDeviceIO(std::move(name), std::move(endpointId), std::move(description), loopback) {}

OSDeviceIORecord::~OSDeviceIORecord() {
    Close();
    resampler_.reset();
}

std::unique_ptr<DeviceIO> OSDeviceIORecord::Clone() const {
    auto d = std::make_unique<OSDeviceIORecord>(name_, endpointId_, description_, loopback_);
    CopyIdentityTo(*d);
    return d;
}

// The resampler works on the caller's channel count, since Record adapts channels before feeding
// it. When the rates are equal an earlier resampler may stay in memory, and resampling_ alone
// decides whether it is used.
bool OSDeviceIORecord::Open(int shareMode, int bufferMs, int rate, int channels, int bits) {
    bufferMs = std::min(bufferMs, kMaxBufferMs);
    if (!OSDeviceIO::Open(shareMode, bufferMs, rate, channels, bits)) return false;
    const int deviceRate = static_cast<int>(wave_.samplesPerSec);
    if (rate == 0) rate = deviceRate;
    callerRate_ = rate;
    try {
        if (rate != deviceRate) {
            const double factor = double(rate) / double(deviceRate);
            if (!resampler_ || resamplerFactor_ != factor ||
                resampler_->Channels() != callerChannels_) {
                resampler_.reset();
                resampler_ =
                    std::make_unique<Resampler>(deviceRate, factor, callerChannels_, kMaxFrames);
                resamplerFactor_ = factor;
            }
            resampling_ = true;
        } else {
            resampling_ = false;
        }
    } catch (...) {
        resampler_.reset();
        resampling_ = false;
        Close();
        return false;
    }
    return true;
}

// Both uses write the buffer after growing it, so nothing depends on old samples surviving.
bool OSDeviceIORecord::Grow(size_t floats) {
    return floats <= floats_.Size() || floats_.Alloc(floats);
}

// Works in two steps. Called with null it fetches and converts the next packet and returns how
// many frames wait; called with a buffer, which must hold that many frames in the caller's
// channels, it copies them out. Repeating the null call before collecting returns the same count
// and fetches nothing. 0 means that no sound is there yet, a negative value a failure.
int OSDeviceIORecord::Record(float* buffer) {
    if (!client_.IsOpen() || !started_) return -1;
    const int channels = callerChannels_;
    if (buffer) {
        const int n = std::max(waiting_, 0);
        std::memcpy(buffer, floats_.Get(), sizeof(float) * size_t(n) * channels);
        waiting_ = 0;
        framesDelivered_ += n;
        return n;
    }
    if (waiting_ > 0) return waiting_;
    const long next = client_.NextPacketFrames();
    if (next <= 0) return next < 0 ? -1 : 0;
    const float* data = nullptr;
    unsigned frames = 0;
    bool silent = false;
    if (!client_.GetPacket(data, frames, silent)) return -1;
    // True while the packet still has to be given back, so that the catch block returns it if
    // growing the buffer fails.
    bool held = true;
    try {
        const int deviceChannels = wave_.channels;
        const size_t width = size_t(std::max(deviceChannels, channels));
        // The buffer grows to whatever packet the server hands over.
        Require(Grow(size_t(frames) * width), kNoMemory);
        float* floats = floats_.Get();
        bool known = false;
        const bool isFloat = IsFloatFormat(wave_, &known);
        // A silent packet is still passed on as zeros of its full length, which keeps the
        // recording's timing.
        lastSilent_ = silent;
        if (silent || !data || !(known && isFloat))
            std::fill(floats, floats + size_t(frames) * deviceChannels, 0.0f);
        else
            std::memcpy(floats, data, sizeof(float) * size_t(frames) * deviceChannels);
        // Cleared before the release, so that a later exception cannot release the same packet
        // twice. The samples are already copied, so the slower resampling runs without holding it.
        held = false;
        if (!client_.ReleasePacket()) {
            waiting_ = 0;
            return -1;
        }
        AdaptChannels(floats, deviceChannels, channels, int(frames));
        int count = int(frames);
        if (resampling_) {
            // Fed in pieces the resampler's threads take whole; their output is collected
            // behind one another, then moved to the front of the buffer.
            size_t total = 0;
            // A packet of 40000 frames goes in as 32768 and then 7232.
            for (int off = 0; off < int(frames);) {
                const int piece = std::min(int(frames) - off, kMaxFrames);
                resampler_->Feed(floats + size_t(off) * channels, piece);
                // The number of frames must be known before collecting, as the output buffer is
                // sized from it.
                const int out = resampler_->Wait();
                if (out < 0) {
                    waiting_ = 0;
                    return -23;
                }
                const size_t need = (total + size_t(out)) * size_t(channels);
                if (resampled_.Size() < need) {
                    // Growing goes through a second buffer, because output of earlier pieces must
                    // be carried over.
                    Heap<float> bigger;
                    Require(bigger.Alloc(std::max(need, size_t(kMaxFrames) * channels)), kNoMemory);
                    if (total)
                        std::memcpy(bigger.Get(), resampled_.Get(),
                                    sizeof(float) * total * channels);
                    resampled_ = std::move(bigger);
                }
                resampler_->Collect(resampled_.Get() + total * channels);
                total += size_t(out);
                off += piece;
            }
            // Raising the rate can give more frames than the packet had. Growing may move the
            // buffer, so the pointer taken earlier is not used after this.
            Require(Grow(total * size_t(channels)), kNoMemory);
            std::memcpy(floats_.Get(), resampled_.Get(), sizeof(float) * total * channels);
            count = static_cast<int>(total);
        }
        waiting_ = count;
        return count;
    } catch (...) {
        if (held) client_.ReleasePacket();
        waiting_ = 0;
        return -1;
    }
}

// Throws away what was captured but not yet delivered. framesDelivered_ stays, so Position does
// not advance over the dropped sound. The count limit ends the loop even if packets keep arriving.
void OSDeviceIORecord::Flush() {
    if (client_.IsOpen() && started_) {
        for (int guard = 0; guard < 10000 && client_.NextPacketFrames() > 0; ++guard)
            client_.ReleasePacket();
    }
    waiting_ = 0;
    if (resampler_) resampler_->Reset();
}

long double OSDeviceIORecord::Position() {
    if (callerRate_ <= 0) return 0;
    return static_cast<long double>(framesDelivered_) / callerRate_;
}

void OSDeviceIORecord::Reset() {
    OSDeviceIO::Reset();
    framesDelivered_ = 0;
    waiting_ = 0;
    if (resampler_) resampler_->Reset();
}

// Drops waiting frames and the resampler's state so that they do not run into the next recording.
void OSDeviceIORecord::Close() {
    OSDeviceIO::Close();
    waiting_ = 0;
    if (resampler_) resampler_->Reset();
}

// ---- listing ----

namespace {

void AddEndpoints(DeviceList& list, const std::vector<Sound::Pulse::Endpoint>& endpoints,
                  std::string defaultId, Flow flow, bool loopback) {
    // Loopbacks have no default, so none of them is moved ahead of the devices already in the
    // list.
    if (loopback) defaultId.clear();
    for (const auto& e : endpoints) {
        std::wstring display = loopback ? L"LOOPBACK " + e.name : e.name;
        // The sum covers the prefix as well: "LOOPBACK " takes 9 of the 16 units, leaving 7 for
        // the endpoint's name.
        display += DeviceHashSuffix(NameHash(display));
        const std::wstring id = Text::FromUtf8(e.id);
        std::unique_ptr<DeviceIO> device;
        if (loopback || flow == Flow::Capture)
            device = std::make_unique<OSDeviceIORecord>(display, id, e.name, loopback);
        else
            device = std::make_unique<OSDeviceIOPlay>(display, id, e.name);
        // The default goes to the very front, because opening for playback takes the first entry
        // when no device name is stored.
        if (!defaultId.empty() && e.id == defaultId)
            list.insert(list.begin(), std::move(device));
        else
            list.push_back(std::move(device));
    }
}

} // namespace

// A loopback request lists outputs whatever the direction says. Endpoints that were returned are
// added even when the listing reports failure, so the list can have grown although the answer is
// false.
bool EnumerateEndpoints(DeviceList& list, int direction, bool loopback) {
    const Flow flow = loopback || direction == 1 ? Flow::Render : Flow::Capture;
    std::vector<Sound::Pulse::Endpoint> endpoints;
    std::string defaultId;
    const bool ok = Sound::Pulse::ListEndpoints(flow, endpoints, defaultId);
    AddEndpoints(list, endpoints, defaultId, flow, loopback);
    return ok;
}

bool EnumerateWasapiDevices(DeviceList& list, int direction) {
    if (direction == 1) return EnumerateEndpoints(list, 1, false);
    // The inputs, then every output's loopback, asked for together.
    std::vector<Sound::Pulse::Endpoint> capture, render;
    std::string captureDefault, renderDefault;
    const bool ok =
        Sound::Pulse::ListCaptureAndRender(capture, captureDefault, render, renderDefault);
    // Inputs go in first; the loopbacks are then appended behind them, so a default input keeps
    // its place at the front.
    AddEndpoints(list, capture, captureDefault, Flow::Capture, false);
    AddEndpoints(list, render, renderDefault, Flow::Render, true);
    return ok;
}

} // namespace DeviceIOWASAPI
