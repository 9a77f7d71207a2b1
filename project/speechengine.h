#pragma once
// Text to speech as the project model uses it. The engine itself lives in the media backends,
// which rank above the model: the host makes it (EngineServices::CreateSpeechEngine). Until a host
// makes one a quiet engine with no voices answers, so the model runs (and tests run) without.
//
// Spoken samples are 16-bit mono at 44100 Hz, held in an immutable SpeechSamples block. Each
// speaking into memory makes a new block; the engine and every reader made from it share the
// block they were given, so speaking again never frees samples a reader is still playing.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Spoken audio: 16-bit mono samples at Rate. Never changed once published, so any thread may
// read it without a lock.
struct SpeechSamples {
    static constexpr int Rate = 44100;
    std::vector<int16_t> pcm;

    // Seconds up to the last sample louder than +-1 (never testing sample 0), plus at most 881
    // samples of the quiet after it: min(n, last + 882) / 44100.
    [[nodiscard]] double Duration() const noexcept;
    // Copies up to `count` samples from `position` as floats scaled by 1/32768; the number
    // delivered, 0 at or past the end (or for a negative position).
    int64_t Read(float* out, int64_t position, int64_t count) const noexcept;
};

// A text with its voice settings, spoken when first needed rather than when made: a project
// read from a file speaks its sections only when they are heard or drawn. Holds the samples once
// spoken. Any thread; the first caller that needs samples speaks them (without a progress
// window) while later callers wait.
class DeferredSpeech {
public:
    virtual ~DeferredSpeech() = default;
    // A block holding at least the first `count` samples, or all the speech when it is shorter
    // (an empty block when it cannot be spoken). Speaks only as far as asked.
    [[nodiscard]] std::shared_ptr<const SpeechSamples> Samples(int64_t count);

protected:
    // Speaks from the start until at least `count` samples are made or the text ends;
    // `complete` tells whether the text ended.
    virtual std::shared_ptr<const SpeechSamples> Speak(int64_t count, bool& complete) = 0;

private:
    std::mutex mutex_;
    std::shared_ptr<const SpeechSamples> samples_;
    bool complete_ = false;
};

class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;

    // Display names of the installed voices, in the engine's order; empty when none.
    [[nodiscard]] virtual const std::vector<std::wstring>& VoiceNames() const = 0;
    // The voice used for the next speaking (the first voice at start; empty without voices).
    [[nodiscard]] virtual const std::wstring& VoiceName() const = 0;
    // False, changing nothing, when the name is not installed. Otherwise selects it and keeps
    // volume x 100, rate and pitch (each truncated) for the next speaking; true. Rate and
    // pitch are offsets of -10 .. 10 from the voice's own (not clamped here).
    virtual bool SetVoice(const std::wstring& name, double volume, double rate, double pitch) = 0;
    // Speaks the whole text into a new sample block and returns when done; false when speaking
    // could not start or was cancelled (what was spoken so far is kept). UI thread.
    virtual bool SpeakToMemory(const std::wstring& text) = 0;
    // The text with the current voice, rate and pitch, to be spoken when first needed; null
    // when this engine cannot speak it.
    [[nodiscard]] virtual std::shared_ptr<DeferredSpeech>
    Defer(const std::wstring& /*text*/) const {
        return nullptr;
    }
    // Starts speaking aloud through the default output and returns at once (the preview of the
    // settings dialog); false when it cannot start.
    virtual bool SpeakAloud(const std::wstring& text) = 0;
    // While speaking aloud: true until the end; the word being spoken, in characters of the
    // text given.
    virtual bool IsSpeaking() = 0;
    [[nodiscard]] virtual int WordStart() const = 0;
    [[nodiscard]] virtual int WordLength() const = 0;
    // Ends speaking aloud or into memory.
    virtual void Cancel() = 0;
    // Whether the last SpeakToMemory ended by the user's Cancel in its progress window.
    [[nodiscard]] virtual bool Cancelled() const { return false; }
    // The block of the last text spoken into memory (never null).
    [[nodiscard]] virtual std::shared_ptr<const SpeechSamples> Samples() const = 0;
    // Takes another engine's block as its own last speaking (a copied section speaks what its
    // original speaks); false where the engine cannot.
    virtual bool Adopt(std::shared_ptr<const SpeechSamples> /*samples*/) { return false; }

    [[nodiscard]] double GetDuration() const { return Samples()->Duration(); }
    int64_t ReadSamples(float* out, int64_t position, int64_t count) const {
        return Samples()->Read(out, position, count);
    }
};

// The parts of an engine that speaks into memory only: nothing is ever spoken aloud, so no word
// is being spoken and Cancel has nothing to end; Samples gives `samples_`, which the engine's
// SpeakToMemory replaces (an empty block at first).
class MemorySpeechEngine : public SpeechEngine {
public:
    bool SpeakAloud(const std::wstring&) override { return false; }
    bool IsSpeaking() override { return false; }
    [[nodiscard]] int WordStart() const override { return 0; }
    [[nodiscard]] int WordLength() const override { return 0; }
    void Cancel() override {}
    [[nodiscard]] std::shared_ptr<const SpeechSamples> Samples() const override { return samples_; }
    bool Adopt(std::shared_ptr<const SpeechSamples> samples) override {
        if (!samples) return false;
        samples_ = std::move(samples);
        return true;
    }

protected:
    std::shared_ptr<const SpeechSamples> samples_ = std::make_shared<SpeechSamples>();
};

// The progress window shown while a long text is spoken into memory; the host makes it
// (UserInterfaceHost::CreateSpeechProgress).
class SpeechProgress {
public:
    virtual ~SpeechProgress() = default;
    // Shows the window with this caption and range.
    virtual void Show(const std::wstring& caption, double total) = 0;
    // Reports progress; true when the user pressed Cancel.
    virtual bool SetProgress(double value) = 0;
    virtual void Hide() = 0;
};

// An engine from the host, or a quiet one with no voices that speaks nothing.
[[nodiscard]] std::unique_ptr<SpeechEngine> NewSpeechEngine();
