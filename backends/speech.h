#pragma once
// The text-to-speech engine of speech sections and of the speech settings dialog, over the
// speech layer (espeak-ng). It lists the installed voices by display name, speaks a text into
// memory as 16-bit mono samples at 44100 Hz (the layer's 22050 Hz interpolated to twice the
// rate) and speaks aloud through the default sound output for the dialog's preview, reporting
// the word being spoken.
//
// Rate and pitch are offsets of -10 .. 10 from the voice's own: each step of rate multiplies
// the speaking speed by 3^(1/10) (so -10 is a third, +10 three times the normal 175 words a
// minute, within the layer's 80 .. 450), each step of pitch moves the base pitch by 5 of the
// layer's 0 .. 100. The text is never markup; pitch goes to the layer as a setting.
//
// UI thread for everything; speaking runs on a worker thread of the engine while the UI thread
// waits (into memory) or polls (aloud).
#include "project/speechengine.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class EspeakSpeechEngine final : public SpeechEngine {
public:
    // Lists the voices; the first becomes the voice (empty without voices). Volume 100, rate 0,
    // pitch 0, no samples.
    EspeakSpeechEngine();
    ~EspeakSpeechEngine() override;

    const std::vector<std::wstring>& VoiceNames() const override { return names_; }
    const std::wstring& VoiceName() const override { return voice_; }
    bool SetVoice(const std::wstring& name, double volume, double rate, double pitch) override;
    // Shows the progress window (when one is installed) once speaking has taken more than
    // 0.5 s with less than a third of the text spoken; Cancel there ends speaking with false,
    // keeping the samples spoken so far.
    bool SpeakToMemory(const std::wstring& text) override;
    // Spoken on the thread that first needs the samples, without a progress window.
    std::shared_ptr<DeferredSpeech> Defer(const std::wstring& text) const override;
    bool SpeakAloud(const std::wstring& text) override;
    bool IsSpeaking() override;
    int WordStart() const override { return wordStart_.load(std::memory_order_relaxed); }
    int WordLength() const override { return wordLength_.load(std::memory_order_relaxed); }
    void Cancel() override;
    bool Cancelled() const override { return cancelled_; }
    std::shared_ptr<const SpeechSamples> Samples() const override { return samples_; }
    bool Adopt(std::shared_ptr<const SpeechSamples> samples) override {
        if (!samples) return false;
        Stop();
        samples_ = std::move(samples);
        return true;
    }

    [[nodiscard]] int Volume() const noexcept { return volume_; }
    [[nodiscard]] int Rate() const noexcept { return rate_; }
    [[nodiscard]] int Pitch() const noexcept { return pitch_; }

private:
    class Worker;
    // Ends and joins the worker of the last speaking.
    void Stop();

    std::vector<std::wstring> names_;
    std::vector<std::string> identifiers_; // by index of names_
    std::wstring voice_;
    int volume_ = 100;
    int rate_ = 0;
    int pitch_ = 0;
    bool cancelled_ = false;
    std::shared_ptr<const SpeechSamples> samples_;
    std::unique_ptr<Worker> worker_;
    // Written by the worker, read by the UI thread: single values, no ordering needed.
    std::atomic<int> wordStart_{0};
    std::atomic<int> wordLength_{0};
};
