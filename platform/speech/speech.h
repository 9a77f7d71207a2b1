#pragma once
// Text to speech over espeak-ng. The library keeps one synthesiser with global state and is
// not re-entrant, so every call here takes one process-wide lock: synthesis on one thread
// waits for synthesis on another to end. Synthesis is synchronous on the calling thread; the
// sink it feeds may end it early.
//
// The caller's text is always plain text: it is never parsed as markup, so "<" and "&" in it
// are spoken (or skipped) as characters and can never change a voice setting.
#include <cstdint>
#include <string>
#include <vector>

namespace Speech {

// The library's own rate; 16-bit mono samples.
inline constexpr int SampleRate = 22050;

struct Voice {
    std::wstring name;      // display name ("English (Great Britain)")
    std::string identifier; // the library's voice file ("gmw/en")
    std::string language;   // first language code ("en-gb")
};

// The installed voices: the library's default voice first, then the others in the library's
// order. Empty when the library or its data cannot be found. Any thread.
[[nodiscard]] std::vector<Voice> ListVoices();

// What to speak with. Values outside the library's ranges are clamped.
struct Settings {
    std::string voice;        // a voice identifier; empty: the library's default voice
    int wordsPerMinute = 175; // 80 .. 450
    int pitch = 50;           // 0 .. 100, 50 the voice's own
    int amplitude = 100;      // 0 .. 200, 100 the voice's own
};

// A word about to be spoken: its place in the caller's text (in characters of the wide text)
// and the sample at which it starts.
struct WordEvent {
    int start = 0;
    int length = 0;
    int64_t sample = 0;
};

// Receives synthesis as it happens, on the synthesising thread.
class Sink {
public:
    virtual ~Sink() = default;
    // Samples in order. Returning false ends the synthesis (Synthesize then gives Berr::Cancelled).
    virtual bool Samples(const int16_t* samples, int count) = 0;
    virtual void Word(const WordEvent& /*word*/) {}
};

// Speaks `text` into the sink. 0 when done; Berr::NotFound when the voice is not installed;
// Berr::Cancelled when the sink ended it; Berr::CodecFailure when the library cannot be started
// or fails. Any thread (serialised).
int Synthesize(const std::wstring& text, const Settings& settings, Sink& sink);

// Doubles the rate of 22050 Hz samples: every input sample is kept at the even places and the
// odd places are interpolated with a windowed-sinc half-band filter (saturated to 16 bits).
[[nodiscard]] std::vector<int16_t> UpsampleTwice(const int16_t* samples, size_t count);

} // namespace Speech
