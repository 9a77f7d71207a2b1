#include "platform/speech/speech.h"

#include "platform/base/berr.h"
#include "platform/base/text.h"
#include "platform/dl/dl.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <numbers>

namespace Speech {
namespace {

// The library's global state (voice, parameters, callback) is guarded by this lock for the
// whole of every call that touches it.
std::mutex& EngineLock() {
    static std::mutex lock;
    return lock;
}

// Initialised once under EngineLock; false when the data cannot be found.
bool started = false;
bool startFailed = false;

// The library is loaded on first use, not linked: a program that never speaks does not load
// it, and one that runs without it has no voices instead of failing to start. These pointers
// take the library's names in this namespace, so the calls below go through them.
#define CM_ESPEAK_FUNCTIONS(X)                                                                     \
    X(espeak_Cancel)                                                                               \
    X(espeak_Initialize)                                                                           \
    X(espeak_ListVoices)                                                                           \
    X(espeak_SetParameter)                                                                         \
    X(espeak_SetSynthCallback)                                                                     \
    X(espeak_SetVoiceByName)                                                                       \
    X(espeak_Synchronize)                                                                          \
    X(espeak_Synth)

#define CM_DECLARE(name) decltype(&::name) name = nullptr;
CM_ESPEAK_FUNCTIONS(CM_DECLARE)
#undef CM_DECLARE

bool Bound() {
    static const bool bound = [] {
        Dl::Binding lib(L"libespeak-ng.so.1");
#define CM_BIND(name) lib.Bind(name, #name);
        CM_ESPEAK_FUNCTIONS(CM_BIND)
#undef CM_BIND
        return lib.Complete();
    }();
    return bound;
}

bool EnsureStarted() {
    if (started) return true;
    if (startFailed) return false;
    if (!Bound()) {
        startFailed = true;
        return false;
    }
    // Synchronous mode: the callback runs inside espeak_Synth on the calling thread.
    const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
    if (rate != SampleRate) {
        startFailed = true;
        return false;
    }
    started = true;
    return true;
}

constexpr const char* DefaultVoice = "gmw/en";

struct Call {
    Sink* sink;
    int64_t delivered = 0;
    bool stopped = false;
};

// The synthesis in progress; set and cleared under EngineLock around espeak_Synth, whose
// callback runs on the same thread.
Call* current = nullptr;

int Callback(short* wav, int count, espeak_EVENT* events) {
    Call* call = current;
    if (!call) return 1;
    for (espeak_EVENT* e = events; e && e->type != espeakEVENT_LIST_TERMINATED; ++e) {
        if (call->stopped) break;
        if (e->type == espeakEVENT_WORD) {
            WordEvent word;
            // text_position counts characters of the wide text from 1.
            word.start = std::max(e->text_position - 1, 0);
            word.length = e->length;
            word.sample = static_cast<int64_t>(e->audio_position) * SampleRate / 1000;
            call->sink->Word(word);
        }
    }
    if (call->stopped) return 1;
    if (wav && count > 0) {
        if (!call->sink->Samples(wav, count)) {
            call->stopped = true;
            return 1;
        }
        call->delivered += count;
    }
    return 0;
}

std::string FirstLanguage(const char* languages) {
    // Pairs of a priority byte and a zero-terminated name.
    if (!languages || !languages[0]) return {};
    return std::string(languages + 1);
}

} // namespace

std::vector<Voice> ListVoices() {
    std::lock_guard lock(EngineLock());
    std::vector<Voice> voices;
    if (!EnsureStarted()) return voices;
    const espeak_VOICE** list = espeak_ListVoices(nullptr);
    for (; list && *list; ++list) {
        const espeak_VOICE* v = *list;
        if (!v->name || !v->identifier) continue;
        Voice voice{Text::FromUtf8(v->name), v->identifier, FirstLanguage(v->languages)};
        if (voice.identifier == DefaultVoice)
            voices.insert(voices.begin(), std::move(voice));
        else
            voices.push_back(std::move(voice));
    }
    return voices;
}

int Synthesize(const std::wstring& text, const Settings& settings, Sink& sink) {
    std::lock_guard lock(EngineLock());
    if (!EnsureStarted()) return Berr::CodecFailure;
    const std::string voice = settings.voice.empty() ? DefaultVoice : settings.voice;
    if (espeak_SetVoiceByName(voice.c_str()) != EE_OK) return Berr::NotFound;
    espeak_SetParameter(espeakRATE, std::clamp(settings.wordsPerMinute, 80, 450), 0);
    espeak_SetParameter(espeakPITCH, std::clamp(settings.pitch, 0, 100), 0);
    espeak_SetParameter(espeakVOLUME, std::clamp(settings.amplitude, 0, 200), 0);
    espeak_SetSynthCallback(Callback);
    Call call{&sink};
    current = &call;
    // Wide characters and no espeakSSML or espeakPHONEMES flag: the text is never markup.
    // The pause at the end matches the library's own command-line tool.
    const espeak_ERROR e =
        espeak_Synth(text.c_str(), (text.size() + 1) * sizeof(wchar_t), 0, POS_CHARACTER, 0,
                     espeakCHARS_WCHAR | espeakENDPAUSE, nullptr, nullptr);
    const espeak_ERROR settled = espeak_Synchronize();
    current = nullptr;
    // A stopped synthesis leaves queued work behind in synchronous mode only until the next
    // call; cancel it so that nothing of it reaches the next sink.
    if (call.stopped) {
        espeak_Cancel();
        return Berr::Cancelled;
    }
    if (e != EE_OK || settled != EE_OK) return Berr::CodecFailure;
    return 0;
}

namespace {

// Half-band taps for the odd places: c[j] weighs the input pair at distance j + 0.5 on either
// side. c[j] = sinc(j + 0.5) x Blackman window over 2 x Taps points, scaled so the pairs sum
// to 1 (unity gain at DC).
constexpr int Taps = 16;

std::array<double, Taps> MakeTaps() {
    std::array<double, Taps> c{};
    double sum = 0;
    for (int j = 0; j < Taps; ++j) {
        const double x = j + 0.5;
        const double sinc = std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
        // Blackman over the span -Taps .. Taps, evaluated at x from the centre.
        const double t = (x + Taps) / (2.0 * Taps);
        const double w = 0.42 - 0.5 * std::cos(2 * std::numbers::pi * t) +
                         0.08 * std::cos(4 * std::numbers::pi * t);
        c[j] = sinc * w;
        sum += 2 * c[j];
    }
    for (double& v : c)
        v /= sum;
    return c;
}

} // namespace

std::vector<int16_t> UpsampleTwice(const int16_t* samples, size_t count) {
    static const std::array<double, Taps> c = MakeTaps();
    std::vector<int16_t> out(count * 2);
    const auto at = [&](int64_t i) -> double {
        return i >= 0 && i < static_cast<int64_t>(count) ? samples[i] : 0.0;
    };
    for (size_t k = 0; k < count; ++k) {
        out[2 * k] = samples[k];
        double acc = 0;
        const auto ik = static_cast<int64_t>(k);
        for (int j = 0; j < Taps; ++j)
            acc += c[j] * (at(ik - j) + at(ik + 1 + j));
        out[2 * k + 1] = static_cast<int16_t>(std::clamp(std::lround(acc), -32768L, 32767L));
    }
    return out;
}

} // namespace Speech
