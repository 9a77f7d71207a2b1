/*
 * Turns text into speech through Speech::Synthesize, which hands samples and word positions back
 * to a sink. SpeakToMemory runs a Worker, waits for it while reporting progress, and publishes the
 * samples at twice the synthesis rate. SpeakAloud gives its Worker a sound output and returns at
 * once, leaving the caller to poll IsSpeaking. Defer starts nothing and returns an object that
 * synthesizes when asked. The engine holds a single Worker, so each new speaking stops the
 * previous one first; the Worker reports the current word through the engine's atomics.
 */
#include "backends/speech.h"

#include "platform/sound/alsa.h"
#include "platform/speech/speech.h"
#include "project/host.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

// Speaking into memory shows its progress window after this long...
constexpr auto ProgressDelay = std::chrono::milliseconds(500);
// ... and the calling thread wakes this often to report progress and notice Cancel.
constexpr auto PollStep = std::chrono::milliseconds(50);

// Rate is exponential: 0 keeps the default words per minute, 10 triples it and -10 cuts it to a
// third. Pitch is linear around 50, so -10 gives 0 and 10 gives 100.
Speech::Settings LayerSettings(const std::string& voice, int volume, int rate, int pitch) {
    Speech::Settings s;
    s.voice = voice;
    s.wordsPerMinute = static_cast<int>(
        std::lround(Speech::Settings{}.wordsPerMinute * std::pow(3.0, rate / 10.0)));
    s.pitch = 50 + 5 * pitch;
    s.amplitude = volume;
    return s;
}

// Speech spoken on first need: the layer's samples are collected until enough are made for the
// samples asked for (the interpolation at the last of them sees its neighbours), then doubled in
// rate.
class EspeakDeferred final : public DeferredSpeech, private Speech::Sink {
public:
    EspeakDeferred(std::wstring text, Speech::Settings settings)
        : text_(std::move(text)), settings_(std::move(settings)) {}

private:
    // Past the last sample asked for, the half-band filter's reach.
    static constexpr int64_t Reach = 32;

    // Starts again from the beginning of the text on each call. `count` is at the doubled rate, so
    // 44100 samples need 22050 + 1 + 32 = 22083 synthesized ones.
    std::shared_ptr<const SpeechSamples> Speak(int64_t count, bool& complete) override {
        collected_.clear();
        wanted_ = count / 2 + 1 + Reach;
        const int result = Speech::Synthesize(text_, settings_, *this);
        complete = result == 0;
        auto samples = std::make_shared<SpeechSamples>();
        samples->pcm = Speech::UpsampleTwice(collected_.data(), collected_.size());
        // After a partial synthesis the tail was interpolated without its right-hand neighbours,
        // so it is cut off and only the samples asked for are returned.
        if (!complete && static_cast<int64_t>(samples->pcm.size()) > count)
            samples->pcm.resize(static_cast<size_t>(count));
        collected_ = {};
        return samples;
    }
    bool Samples(const int16_t* samples, int count) override {
        collected_.insert(collected_.end(), samples, samples + count);
        // Returning false ends the synthesis once enough is collected; the last block may
        // overshoot the target.
        return static_cast<int64_t>(collected_.size()) < wanted_;
    }

    std::wstring text_;
    Speech::Settings settings_;
    std::vector<int16_t> collected_;
    int64_t wanted_ = 0;
};

} // namespace

// One speaking: synthesis on its own thread into memory or into a sound output.
class EspeakSpeechEngine::Worker : public Speech::Sink {
public:
    Worker(EspeakSpeechEngine& engine, std::wstring text, Speech::Settings settings,
           std::unique_ptr<Sound::Alsa::Pcm> output)
        : engine_(engine), text_(std::move(text)), settings_(std::move(settings)),
          output_(std::move(output)) {
        // Started in the constructor body, when all members are already initialised, because Run
        // uses them immediately.
        thread_ = std::thread([this] { Run(); });
    }
    // Destruction waits for the thread, which still uses this object and the engine. The flag is
    // set first so that the wait is short.
    ~Worker() override {
        cancel_.store(true, std::memory_order_relaxed);
        if (thread_.joinable()) thread_.join();
    }

    void Cancel() noexcept { cancel_.store(true, std::memory_order_relaxed); }
    // Waits up to `step` for the end; true when ended.
    bool WaitFor(std::chrono::milliseconds step) {
        std::unique_lock lock(mutex_);
        return done_.wait_for(lock, step, [this] { return finished_; });
    }
    bool Finished() {
        std::lock_guard lock(mutex_);
        return finished_;
    }
    // Read without the lock, so call it only after WaitFor or Finished has returned true: Run
    // stores the result under the mutex before it sets finished_.
    [[nodiscard]] int Result() const noexcept { return result_; }
    // After the end: the samples at 22050 Hz.
    std::vector<int16_t>& Collected() noexcept { return samples_; }

    // Into memory, blocks are simply appended. With an output, the call lasts until the whole
    // block is queued, which holds synthesis to the pace of playback.
    bool Samples(const int16_t* samples, int count) override {
        if (cancel_.load(std::memory_order_relaxed)) return false;
        if (!output_) {
            samples_.insert(samples_.end(), samples, samples + count);
            return true;
        }
        while (count > 0) {
            if (cancel_.load(std::memory_order_relaxed)) return false;
            const long room = output_->Avail();
            if (room < 0) return false;
            // The queue is full: sleep briefly, then go round again so that Cancel is noticed and
            // the current word keeps moving.
            if (room == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                ShowHeardWord();
                continue;
            }
            const long n = output_->Write(samples, std::min<unsigned long>(count, room));
            if (n < 0) return false;
            if (!output_->IsStarted()) output_->Start();
            samples += n;
            count -= static_cast<int>(n);
            written_ += n;
            ShowHeardWord();
        }
        return true;
    }

    // In memory mode a word becomes current as soon as it is synthesized, which is what drives the
    // progress display. Aloud, it waits in a queue until playback reaches it.
    void Word(const Speech::WordEvent& word) override {
        if (!output_) {
            engine_.wordStart_.store(word.start, std::memory_order_relaxed);
            engine_.wordLength_.store(word.length, std::memory_order_relaxed);
            return;
        }
        words_.push_back(word);
        ShowHeardWord();
    }

private:
    void Run() {
        int result = Speech::Synthesize(text_, settings_, *this);
        if (output_ && result == 0) {
            if (!output_->IsStarted()) output_->Start();
            // Let the queued sound play out, showing its words.
            while (!cancel_.load(std::memory_order_relaxed) && output_->Delay() > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                ShowHeardWord();
            }
        }
        if (output_) output_->Close();
        // finished_ is set last, after the output is closed, so whoever sees the end also finds
        // the result in place and the output closed.
        std::lock_guard lock(mutex_);
        result_ = result;
        finished_ = true;
        done_.notify_all();
    }

    // The word whose start has been heard becomes the engine's current word.
    void ShowHeardWord() {
        // Samples written less those still queued are the ones heard: 22050 written with a delay
        // of 4410 gives 17640, and words starting at or before that are taken off. If several are
        // due, the last one stays current. A negative delay counts as 0.
        const int64_t heard = written_ - std::max<long>(output_->Delay(), 0);
        while (!words_.empty() && words_.front().sample <= heard) {
            engine_.wordStart_.store(words_.front().start, std::memory_order_relaxed);
            engine_.wordLength_.store(words_.front().length, std::memory_order_relaxed);
            words_.pop_front();
        }
    }

    EspeakSpeechEngine& engine_;
    std::wstring text_;
    Speech::Settings settings_;
    std::unique_ptr<Sound::Alsa::Pcm> output_;
    std::vector<int16_t> samples_;
    std::deque<Speech::WordEvent> words_;
    int64_t written_ = 0;
    std::atomic<bool> cancel_{false};
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    int result_ = 0;
    std::thread thread_;
};

// names_ and identifiers_ run in parallel: the index of a name finds its identifier. With no
// voices installed both stay empty, and every way of speaking then fails its voice lookup.
EspeakSpeechEngine::EspeakSpeechEngine() : samples_(std::make_shared<SpeechSamples>()) {
    for (Speech::Voice& v : Speech::ListVoices()) {
        names_.push_back(std::move(v.name));
        identifiers_.push_back(std::move(v.identifier));
    }
    if (!names_.empty()) voice_ = names_.front();
}

EspeakSpeechEngine::~EspeakSpeechEngine() {
    Stop();
}

void EspeakSpeechEngine::Stop() {
    // Destroying the Worker cancels it and joins its thread, so no synthesis is running when this
    // returns.
    worker_.reset();
}

// An unknown name changes nothing. Otherwise volume becomes a percentage, 0.5 giving 50, and
// fractions are cut off: a rate of 2.7 becomes 2.
bool EspeakSpeechEngine::SetVoice(const std::wstring& name, double volume, double rate,
                                  double pitch) {
    if (std::find(names_.begin(), names_.end(), name) == names_.end()) return false;
    voice_ = name;
    volume_ = static_cast<int>(volume * 100);
    rate_ = static_cast<int>(rate);
    pitch_ = static_cast<int>(pitch);
    return true;
}

bool EspeakSpeechEngine::SpeakToMemory(const std::wstring& text) {
    Stop();
    cancelled_ = false;
    // Nothing of an earlier text stays buffered, also when this one cannot be spoken.
    samples_ = std::make_shared<SpeechSamples>();
    const auto it = std::find(names_.begin(), names_.end(), voice_);
    if (it == names_.end()) return false;
    const std::string& id = identifiers_[static_cast<size_t>(it - names_.begin())];
    wordStart_.store(0, std::memory_order_relaxed);
    wordLength_.store(0, std::memory_order_relaxed);
    worker_ =
        std::make_unique<Worker>(*this, text, LayerSettings(id, volume_, rate_, pitch_), nullptr);
    std::unique_ptr<SpeechProgress> progress;
    bool asked = false, shown = false, cancelled = false;
    const auto begun = std::chrono::steady_clock::now();
    const double total = static_cast<double>(text.size());
    while (!worker_->WaitFor(PollStep)) {
        const double word = WordStart();
        // The window appears only if the speaking is slow: for 300 characters, the current word
        // must still start before character 100 once the delay has passed. `asked` is set even
        // when no window could be made, so creation is tried once.
        if (!asked && std::chrono::steady_clock::now() - begun > ProgressDelay &&
            word < total / 3) {
            asked = true;
            progress = UserInterface().CreateSpeechProgress();
            if (progress) progress->Show(L"Speech Processing...", total);
            shown = progress != nullptr;
        }
        // A true return is taken as the user's cancel. The loop still runs until the Worker ends,
        // since its samples must not be read earlier.
        if (shown && progress->SetProgress(word)) {
            cancelled = true;
            worker_->Cancel();
        }
    }
    if (shown) progress->Hide();
    // A new block: readers of the previous one keep theirs.
    auto samples = std::make_shared<SpeechSamples>();
    const std::vector<int16_t>& spoken = worker_->Collected();
    samples->pcm = Speech::UpsampleTwice(spoken.data(), spoken.size());
    samples_ = std::move(samples);
    const int result = worker_->Result();
    // Only now, because the samples and the result belong to the Worker that this destroys. After
    // a cancel the samples made so far stay in samples_, though the call returns false.
    Stop();
    cancelled_ = cancelled;
    return !cancelled && result == 0;
}

// The text and the current settings are copied into the object, so a later SetVoice does not alter
// it. A running Worker is left alone.
std::shared_ptr<DeferredSpeech> EspeakSpeechEngine::Defer(const std::wstring& text) const {
    const auto it = std::find(names_.begin(), names_.end(), voice_);
    if (it == names_.end()) return nullptr;
    const std::string& id = identifiers_[static_cast<size_t>(it - names_.begin())];
    return std::make_shared<EspeakDeferred>(text, LayerSettings(id, volume_, rate_, pitch_));
}

bool EspeakSpeechEngine::SpeakAloud(const std::wstring& text) {
    Stop();
    const auto it = std::find(names_.begin(), names_.end(), voice_);
    if (it == names_.end()) return false;
    const std::string& id = identifiers_[static_cast<size_t>(it - names_.begin())];
    auto output = std::make_unique<Sound::Alsa::Pcm>();
    if (!output->Open("default", Sound::Alsa::Direction::Playback, Speech::SampleRate, 1,
                      Sound::Alsa::SampleFormat::S16, 200))
        return false;
    // Cleared before the Worker exists, so that its first word cannot be overwritten.
    wordStart_.store(0, std::memory_order_relaxed);
    wordLength_.store(0, std::memory_order_relaxed);
    worker_ = std::make_unique<Worker>(*this, text, LayerSettings(id, volume_, rate_, pitch_),
                                       std::move(output));
    return true;
}

bool EspeakSpeechEngine::IsSpeaking() {
    return worker_ && !worker_->Finished();
}

void EspeakSpeechEngine::Cancel() {
    // Only raises the flag and does not wait: IsSpeaking stays true until the thread has closed
    // its output and finished.
    if (worker_) worker_->Cancel();
}
