/*
 * Measures spoken samples, converts them to floats, and speaks deferred texts on demand.
 * DeferredSpeech::Samples caches one block under its mutex and calls Speak only when that block
 * cannot serve the request. NewSpeechEngine falls back to a silent engine when the host returns
 * null.
 */
#include "project/speechengine.h"

#include "project/host.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Trailing near-silence kept after the last audible sample.
constexpr int64_t TailSamples = 882;

// No voices, nothing spoken: the model's engine until the backends install theirs.
class QuietSpeechEngine final : public MemorySpeechEngine {
public:
    const std::vector<std::wstring>& VoiceNames() const override { return names_; }
    const std::wstring& VoiceName() const override { return name_; }
    bool SetVoice(const std::wstring&, double, double, double) override { return false; }
    bool SpeakToMemory(const std::wstring&) override { return false; }

private:
    std::vector<std::wstring> names_;
    std::wstring name_;
};

} // namespace

double SpeechSamples::Duration() const noexcept {
    const auto n = static_cast<int64_t>(pcm.size());
    int64_t last = 0;
    // Scans backwards, so the cost is the length of the quiet tail. A silent block leaves last at
    // 0 and counts as at most 882 samples; an empty one gives 0.
    for (int64_t i = n - 1; i > 0; --i) {
        if (std::abs(static_cast<int>(pcm[static_cast<size_t>(i)])) > 1) {
            last = i;
            break;
        }
    }
    return static_cast<double>(std::min(n, last + TailSamples)) / Rate;
}

int64_t SpeechSamples::Read(float* out, int64_t position, int64_t count) const noexcept {
    const auto n = static_cast<int64_t>(pcm.size());
    if (position < 0 || position >= n || count <= 0) return 0;
    // With 100 samples, position 90 and count 20, this leaves 10.
    count = std::min(count, n - position);
    constexpr float scale = 1.0f / 32768.0f;
    const int16_t* from = pcm.data() + position;
    for (int64_t i = 0; i < count; ++i)
        out[i] = static_cast<float>(from[i]) * scale;
    return count;
}

std::shared_ptr<const SpeechSamples> DeferredSpeech::Samples(int64_t count) {
    std::lock_guard lock(mutex_);
    // A longer request replaces an unfinished block with one spoken again from the start; readers
    // keep the old block alive through their shared pointers.
    if (!samples_ || (!complete_ && static_cast<int64_t>(samples_->pcm.size()) < count)) {
        bool complete = false;
        std::shared_ptr<const SpeechSamples> spoken = Speak(count, complete);
        samples_ = spoken ? std::move(spoken) : std::make_shared<SpeechSamples>();
        // A null result counts as complete, so a failed text is not tried again.
        complete_ = complete || !spoken;
    }
    return samples_;
}

std::unique_ptr<SpeechEngine> NewSpeechEngine() {
    if (std::unique_ptr<SpeechEngine> engine = Services().CreateSpeechEngine()) return engine;
    return std::make_unique<QuietSpeechEngine>();
}
