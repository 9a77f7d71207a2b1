/*
 * Lists PCM devices and moves interleaved audio through a non-blocking stream, with libasound
 * bound at run time. Library calls come after a successful Ready(), or work on a handle that only
 * Open() can have stored, so the function pointers are set before use. Open() settles hardware,
 * then software parameters and leaves the stream prepared; Start() sets it running. Avail(),
 * Write() and Read() hand errors to Recover(), and started_ remembers that the caller wants the
 * stream running, so that they can restart it afterwards.
 */
#include "platform/sound/alsa.h"

#include "platform/base/text.h"
#include "platform/dl/dl.h"

#include <alsa/asoundlib.h>
#include <cerrno>
#include <cstdarg>
#include <memory>

namespace Sound::Alsa {

namespace {

// The library is loaded on first use, not linked: a program that never opens a device does
// not load it, and one that runs without it finds no devices instead of failing to start.
// These pointers take the library's names in this namespace, so the calls below (and those
// inside the library's own macros) go through them.
#define CM_ALSA_FUNCTIONS(X)                                                                       \
    X(snd_config_update_free_global)                                                               \
    X(snd_device_name_free_hint)                                                                   \
    X(snd_device_name_get_hint)                                                                    \
    X(snd_device_name_hint)                                                                        \
    X(snd_lib_error_set_handler)                                                                   \
    X(snd_pcm_avail_update)                                                                        \
    X(snd_pcm_close)                                                                               \
    X(snd_pcm_delay)                                                                               \
    X(snd_pcm_drop)                                                                                \
    X(snd_pcm_hw_params)                                                                           \
    X(snd_pcm_hw_params_any)                                                                       \
    X(snd_pcm_hw_params_get_buffer_size)                                                           \
    X(snd_pcm_hw_params_get_rate_max)                                                              \
    X(snd_pcm_hw_params_get_rate_min)                                                              \
    X(snd_pcm_hw_params_set_access)                                                                \
    X(snd_pcm_hw_params_set_buffer_time_near)                                                      \
    X(snd_pcm_hw_params_set_channels)                                                              \
    X(snd_pcm_hw_params_set_format)                                                                \
    X(snd_pcm_hw_params_set_period_time_near)                                                      \
    X(snd_pcm_hw_params_set_rate)                                                                  \
    X(snd_pcm_hw_params_set_rate_resample)                                                         \
    X(snd_pcm_hw_params_sizeof)                                                                    \
    X(snd_pcm_open)                                                                                \
    X(snd_pcm_prepare)                                                                             \
    X(snd_pcm_readi)                                                                               \
    X(snd_pcm_recover)                                                                             \
    X(snd_pcm_start)                                                                               \
    X(snd_pcm_state)                                                                               \
    X(snd_pcm_sw_params)                                                                           \
    X(snd_pcm_sw_params_current)                                                                   \
    X(snd_pcm_sw_params_get_boundary)                                                              \
    X(snd_pcm_sw_params_set_avail_min)                                                             \
    X(snd_pcm_sw_params_set_start_threshold)                                                       \
    X(snd_pcm_sw_params_sizeof)                                                                    \
    X(snd_pcm_writei)                                                                              \
    X(snd_strerror)

// Takes each pointer's type from the library's header, so calls are checked against the real
// signatures. The pointers stay null until Ready() binds them.
#define CM_DECLARE(name) decltype(&::name) name = nullptr;
CM_ALSA_FUNCTIONS(CM_DECLARE)
#undef CM_DECLARE

// ALSA prints its own diagnostics to stderr; our callers see results instead.
void QuietErrors(const char*, int, const char*, int, const char*, ...) {}

// Binds the library once and installs the quiet handler; false when it cannot be loaded.
bool Ready() {
    // A local static is initialised once, even when several threads arrive together. A failure is
    // kept as well: a library that could not be loaded at the first call is not tried again in
    // this process.
    static const bool ready = [] {
        Dl::Binding lib(L"libasound.so.2");
#define CM_BIND(name) lib.Bind(name, #name);
        CM_ALSA_FUNCTIONS(CM_BIND)
#undef CM_BIND
        if (!lib.Complete()) return false;
        // This call itself goes through one of the pointers bound above, so it has to follow the
        // check.
        snd_lib_error_set_handler(QuietErrors);
        return true;
    }();
    return ready;
}

snd_pcm_stream_t StreamOf(Direction d) {
    return d == Direction::Playback ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
}

snd_pcm_format_t AlsaFormat(SampleFormat f) {
    switch (f) {
    case SampleFormat::S16:
        return SND_PCM_FORMAT_S16_LE;
    case SampleFormat::S24Packed:
        return SND_PCM_FORMAT_S24_3LE;
    case SampleFormat::S32:
        return SND_PCM_FORMAT_S32_LE;
    case SampleFormat::Float:
        return SND_PCM_FORMAT_FLOAT_LE;
    }
    // Reached only by a value outside the enumeration. SampleBytes() falls back to 2 bytes for the
    // same case, which keeps the two in step.
    return SND_PCM_FORMAT_S16_LE;
}

// The library hands out hint strings from malloc and leaves them to the caller, hence free() and
// not delete.
struct FreeHint {
    void operator()(char* p) const noexcept { free(p); }
};
using HintText = std::unique_ptr<char, FreeHint>;

// Turns a multi-line hint into one line: "Card\nFront speakers" becomes "Card, Front speakers". A
// null hint gives an empty text.
std::wstring Description(const char* desc) {
    std::string s = desc ? desc : "";
    std::string joined;
    for (char c : s) {
        if (c == '\n')
            joined += ", ";
        else
            joined += c;
    }
    return Text::FromUtf8(joined);
}

// Closes a handle on every early return; Open() releases it from this guard once the stream is
// fully set up.
struct PcmCloser {
    void operator()(snd_pcm_t* p) const noexcept { snd_pcm_close(p); }
};

} // namespace

// Has to agree with AlsaFormat(): Write() and Read() step through the caller's buffer by this size
// times the channels, while the library steps by the format it was given.
int SampleBytes(SampleFormat format) noexcept {
    switch (format) {
    case SampleFormat::S16:
        return 2;
    case SampleFormat::S24Packed:
        return 3;
    case SampleFormat::S32:
    case SampleFormat::Float:
        return 4;
    }
    return 2;
}

// Appends to `out` without clearing it. The default entry is kept apart from the others so that it
// comes first wherever the hints mention it; the others keep the order of the hints.
bool ListDevices(Direction direction, std::vector<DeviceEntry>& out) {
    void** hints = nullptr;
    // Card -1 asks for all cards. When Ready() fails the hint call is skipped, and `ok` then also
    // keeps the loop and the release below from touching a list that was not filled.
    const bool ok = Ready() && snd_device_name_hint(-1, "pcm", &hints) >= 0;
    DeviceEntry def{"default", L"Default"};
    std::vector<DeviceEntry> others;
    const char* wanted = direction == Direction::Playback ? "Output" : "Input";
    if (ok) {
        for (void** h = hints; *h; ++h) {
            HintText name(snd_device_name_get_hint(*h, "NAME"));
            HintText desc(snd_device_name_get_hint(*h, "DESC"));
            HintText ioid(snd_device_name_get_hint(*h, "IOID"));
            if (!name) continue;
            // No IOID means the PCM works both ways.
            if (ioid && std::string(ioid.get()) != wanted) continue;
            // Only the description is taken from this hint. Skipping the rest keeps "default" from
            // appearing a second time among the others.
            if (std::string(name.get()) == "default") {
                if (desc) def.description = Description(desc.get());
                continue;
            }
            others.push_back({name.get(), Description(desc.get())});
        }
        // The entries hold their own copies of the texts by now, so the hint list can go.
        snd_device_name_free_hint(hints);
    }
    out.push_back(std::move(def));
    for (auto& e : others)
        out.push_back(std::move(e));
    return ok;
}

// The two results are written only after both queries succeed; on failure the caller's values stay
// as they were. The device is opened for the query and closed again on return.
bool RateRange(const std::string& pcm, Direction direction, unsigned& minRate, unsigned& maxRate) {
    if (!Ready()) return false;
    snd_pcm_t* raw = nullptr;
    if (snd_pcm_open(&raw, pcm.c_str(), StreamOf(direction), SND_PCM_NONBLOCK) < 0) return false;
    std::unique_ptr<snd_pcm_t, PcmCloser> handle(raw);
    snd_pcm_hw_params_t* hw = nullptr;
    // Stack memory that lasts until the function returns, so nothing frees it and the pointer must
    // not leave the function.
    snd_pcm_hw_params_alloca(&hw);
    // Fills the set with everything the device can do; with no restriction applied yet, the
    // minimum and maximum read below are the limits of the whole range.
    if (snd_pcm_hw_params_any(raw, hw) < 0) return false;
    int dir = 0;
    unsigned lo = 0, hi = 0;
    if (snd_pcm_hw_params_get_rate_min(hw, &lo, &dir) < 0 ||
        snd_pcm_hw_params_get_rate_max(hw, &hi, &dir) < 0)
        return false;
    minRate = lo;
    maxRate = hi;
    return true;
}

Pcm::~Pcm() {
    Close();
}

// May be called on a closed stream. Rate, channels, format and the xrun count keep their last
// values until the next successful Open().
void Pcm::Close() noexcept {
    if (pcm_) {
        snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
    }
    started_ = false;
    bufferFrames_ = 0;
}

// The old stream is closed before anything is checked, so a failed call leaves the object closed.
// The members describing the stream are set only after the last step that can fail.
bool Pcm::Open(const std::string& name, Direction direction, unsigned rate, unsigned channels,
               SampleFormat format, unsigned bufferMs) {
    Close();
    lastError_.clear();
    if (rate == 0 || channels == 0) {
        lastError_ = L"no rate or no channels asked for";
        return false;
    }
    if (!Ready()) {
        lastError_ = L"the ALSA library (libasound.so.2) cannot be loaded";
        return false;
    }
    // Adds the library's own text only for a negative code; 0 leaves the phrase alone. Returning
    // false lets each failing step end in one statement.
    auto failed = [this](const wchar_t* what, int err) {
        lastError_ = what;
        if (err < 0) lastError_ += L": " + Text::FromUtf8(snd_strerror(err));
        return false;
    };
    snd_pcm_t* raw = nullptr;
    int err = snd_pcm_open(&raw, name.c_str(), StreamOf(direction), SND_PCM_NONBLOCK);
    if (err < 0) {
        // The configuration is read once and kept; it decides at that time where "default"
        // leads (a sound server only when one ran then). Read afresh, it follows a server or a
        // card that has come or gone since.
        snd_config_update_free_global();
        err = snd_pcm_open(&raw, name.c_str(), StreamOf(direction), SND_PCM_NONBLOCK);
    }
    if (err < 0) return failed(L"the device cannot be opened", err);
    std::unique_ptr<snd_pcm_t, PcmCloser> handle(raw);

    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    if ((err = snd_pcm_hw_params_any(raw, hw)) < 0)
        return failed(L"the device reports no settings", err);
    // The exact rate: the engine resamples itself where it must.
    snd_pcm_hw_params_set_rate_resample(raw, hw, 0);
    // Each call narrows the set to the configurations that still fit, and the first refusal ends
    // the chain. The final 0 asks for exactly this rate, not a neighbour.
    if (snd_pcm_hw_params_set_access(raw, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(raw, hw, AlsaFormat(format)) < 0 ||
        snd_pcm_hw_params_set_channels(raw, hw, channels) < 0 ||
        snd_pcm_hw_params_set_rate(raw, hw, rate, 0) < 0) {
        lastError_ = L"the device does not take " + std::to_wstring(channels) +
                     L" channels of this sample format at " + std::to_wstring(rate) + L" Hz";
        return false;
    }
    unsigned bufferUs = bufferMs * 1000u;
    int dir = 0;
    // The granted length is written back into bufferUs, and the period is derived from that. For
    // 100 ms the request is 100000; if 80000 is granted, the period asked for is 20000, not 25000.
    if ((err = snd_pcm_hw_params_set_buffer_time_near(raw, hw, &bufferUs, &dir)) < 0)
        return failed(L"the device takes no buffer of that length", err);
    // Four periods a buffer keeps wake-ups regular without many interrupts.
    unsigned periodUs = bufferUs / 4;
    // The earlier call may have left a rounding direction here, which the next one would read as
    // part of its request.
    dir = 0;
    snd_pcm_hw_params_set_period_time_near(raw, hw, &periodUs, &dir);
    if ((err = snd_pcm_hw_params(raw, hw)) < 0)
        return failed(L"the device refuses the settings", err);
    // Read back after the settings are installed, since the granted size may differ from the
    // request. At 48000 Hz a buffer of 100 ms is 4800 frames.
    snd_pcm_uframes_t bufferSize = 0;
    if (snd_pcm_hw_params_get_buffer_size(hw, &bufferSize) < 0 || bufferSize == 0)
        return failed(L"the device reports no buffer", 0);

    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    if ((err = snd_pcm_sw_params_current(raw, sw)) < 0)
        return failed(L"the device refuses the settings", err);
    // The boundary is where the library's running frame positions wrap, far above the buffer size.
    // The frames queued can therefore not reach it, and as a threshold it rules out an automatic
    // start.
    snd_pcm_uframes_t boundary = 0;
    snd_pcm_sw_params_get_boundary(sw, &boundary);
    // Streams start only when asked (and after a recovery, on the next write or read).
    snd_pcm_sw_params_set_start_threshold(raw, sw, boundary);
    snd_pcm_sw_params_set_avail_min(raw, sw, 1);
    if ((err = snd_pcm_sw_params(raw, sw)) < 0)
        return failed(L"the device refuses the settings", err);
    if ((err = snd_pcm_prepare(raw)) < 0) return failed(L"the device cannot be prepared", err);

    // From here Close() owns the handle; nothing below can fail.
    pcm_ = handle.release();
    direction_ = direction;
    rate_ = rate;
    channels_ = channels;
    format_ = format;
    // Bytes from one frame to the next: stereo S16 gives 2 * 2 = 4, stereo S24Packed 3 * 2 = 6.
    frameBytes_ = SampleBytes(format) * static_cast<int>(channels);
    bufferFrames_ = static_cast<unsigned>(bufferSize);
    started_ = false;
    xruns_ = 0;
    return true;
}

// A stream already running is only marked as started. Otherwise a failed start gets one recovery
// and one more try; if that fails too, started_ keeps its former value.
bool Pcm::Start() {
    if (!pcm_) return false;
    if (snd_pcm_state(pcm_) != SND_PCM_STATE_RUNNING) {
        int err = snd_pcm_start(pcm_);
        if (err < 0 && !(Recover(err) && snd_pcm_start(pcm_) >= 0)) return false;
    }
    started_ = true;
    return true;
}

bool Pcm::Stop() {
    if (!pcm_) return false;
    started_ = false;
    snd_pcm_drop(pcm_);
    // Dropping leaves the stream in a state that accepts neither data nor a start, so it is
    // prepared again at once.
    return snd_pcm_prepare(pcm_) >= 0;
}

// Takes on three errors: an under- or overrun (EPIPE), a suspended device (ESTRPIPE) and an
// interrupted call (EINTR). Any other code returns false with the stream untouched. After an xrun
// the stream is prepared but not running, so restarting it is left to the callers.
bool Pcm::Recover(int err) {
    if (err != -EPIPE && err != -ESTRPIPE && err != -EINTR) return false;
    ++xruns_;
    return snd_pcm_recover(pcm_, err, 1) >= 0;
}

long Pcm::Avail() {
    if (!pcm_) return -1;
    snd_pcm_sframes_t n = snd_pcm_avail_update(pcm_);
    if (n < 0) {
        if (!Recover(static_cast<int>(n))) return -1;
        // A capture stream gathers nothing until it is started, so it is restarted here. Playback
        // has no data yet at this point and waits for Write().
        if (direction_ == Direction::Capture && started_) snd_pcm_start(pcm_);
        n = snd_pcm_avail_update(pcm_);
        if (n < 0) return -1;
    }
    // The count can run past the ring when the device has played beyond the queued data: 5000
    // reported for a buffer of 4800 becomes 4800, so the caller does not prepare more than fits.
    if (direction_ == Direction::Playback && n > static_cast<snd_pcm_sframes_t>(bufferFrames_))
        n = bufferFrames_;
    return static_cast<long>(n);
}

// Errors and negative delays both give 0. No recovery is tried here; that is left to the next
// Avail(), Write() or Read().
long Pcm::Delay() {
    if (!pcm_) return 0;
    snd_pcm_sframes_t d = 0;
    if (snd_pcm_delay(pcm_, &d) < 0 || d < 0) return 0;
    return static_cast<long>(d);
}

long Pcm::Write(const void* data, unsigned long frames) {
    if (!pcm_) return -1;
    const auto* p = static_cast<const unsigned char*>(data);
    unsigned long done = 0;
    // One retry after a recovery: the recovered stream has the whole buffer free.
    for (int attempt = 0; attempt < 2 && done < frames; ++attempt) {
        // Continues behind what was already taken: after 100 frames of 4 bytes the next attempt
        // starts at byte 400. A short write uses up an attempt just as a recovery does.
        snd_pcm_sframes_t n = snd_pcm_writei(pcm_, p + done * frameBytes_, frames - done);
        // The buffer is full. This is no failure: the frames taken so far are returned, possibly
        // 0, and the caller offers the rest later.
        if (n == -EAGAIN) break;
        if (n < 0) {
            if (!Recover(static_cast<int>(n))) return -1;
            continue;
        }
        done += static_cast<unsigned long>(n);
    }
    // A stream that should be running but was prepared again by a recovery starts once it
    // holds data again.
    if (started_ && done > 0 && snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm_);
    return static_cast<long>(done);
}

// The counterpart of Write(), with the same two attempts and the same byte offsets. A result below
// `frames`, even 0, means that no more was waiting or the attempts were used up.
long Pcm::Read(void* data, unsigned long frames) {
    if (!pcm_) return -1;
    auto* p = static_cast<unsigned char*>(data);
    unsigned long done = 0;
    for (int attempt = 0; attempt < 2 && done < frames; ++attempt) {
        snd_pcm_sframes_t n = snd_pcm_readi(pcm_, p + done * frameBytes_, frames - done);
        if (n == -EAGAIN) break;
        if (n < 0) {
            if (!Recover(static_cast<int>(n))) return -1;
            // Unlike playback, capture needs no data before it starts, so it restarts inside the
            // loop. A stream the caller has not started stays prepared.
            if (started_) snd_pcm_start(pcm_);
            continue;
        }
        done += static_cast<unsigned long>(n);
    }
    return static_cast<long>(done);
}

} // namespace Sound::Alsa
