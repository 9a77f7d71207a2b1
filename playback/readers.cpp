// The sound side of the readers: the channel crossbar, the common reader base and the audio
// reader. The video reader is in playback/video_reader.cpp, so a program that only renders
// sound links no decoding into pictures.
#include "playback/readers.h"

#include "effects/audio/volume.h"
#include "platform/base/rounding.h"
#include "playback/chain.h"
#include "project/audiosection.h"
#include "project/projectsettings.h"
#include "project/section.h"
#include "project/selection.h"
#include "project/track.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

// The "Volume" effect that ends every chain of an audio reader: it scales the sound by the
// fade graph of the section being played. The graph stays the section's: it is lent to the
// effect while the section is open and taken back, never deleted, when it closes.
class FadeVolumeEffect : public BXVolumeEffect {
public:
    FadeVolumeEffect() : BXVolumeEffect(L"Volume", 0.0, 1.0) {
        TakeParameter(0); // the effect's own volume graph is not used
    }
    ~FadeVolumeEffect() override { GiveBack(); }
    void Borrow(Param::Parameter* fade) {
        GiveBack();
        InsertParameter(0, std::unique_ptr<Param::Parameter>(fade));
        borrowed_ = true;
    }
    void GiveBack() noexcept {
        if (!borrowed_) return;
        TakeParameter(0).release(); // the section owns it
        borrowed_ = false;
    }

private:
    bool borrowed_ = false;
};

// ---------------------------------------------------------------------------------------------
// CrossbarXform
// ---------------------------------------------------------------------------------------------

CrossbarXform::CrossbarXform(Bfx::Transform* source, int channels, const ChannelMap* map)
    : map_(map) {
    source_ = source;
    channels_ = std::clamp(channels, 1, 8);
    rate_ = source ? source->Rate() : 44100;
    // The stream leaving the crossbar has the project's channels, the lowest ones in order.
    property_ = LowBitMask(channels_);
}

int CrossbarXform::Rate() {
    return source_ ? source_->Rate() : rate_;
}

int CrossbarXform::Read(float* buffer, int frames) {
    if (!source_ || frames <= 0) return 0;
    // The source's own channel count: its frames are that wide, however many the map uses.
    const int in = std::max(source_->Channels(), 1);
    const size_t need = static_cast<size_t>(frames) * in;
    if (scratch_.Size() < need && !scratch_.Alloc(need)) return -Berr::OutOfMemory;
    const int got = source_->Read(scratch_.Get(), frames);
    if (got <= 0) return got;
    const float* src = scratch_.Get();
    for (int i = 0; i < got; ++i, src += in, buffer += channels_) {
        float frame[8] = {};
        for (int p = 0; p < map_->count && p < ChannelMap::MaxPairs; ++p) {
            const auto& pair = map_->pairs[p];
            if (pair.input >= 0 && pair.input < in && pair.output >= 0 && pair.output < 8)
                frame[pair.output] += src[pair.input];
        }
        std::memcpy(buffer, frame, sizeof(float) * channels_);
    }
    return got;
}

bool CrossbarXform::Seek(double seconds) {
    return source_ ? source_->Seek(seconds) : false;
}

void CrossbarXform::ReleaseChain() {
    if (source_) source_->ReleaseChain();
    source_ = nullptr;
    Release();
}

// ---------------------------------------------------------------------------------------------
// ReaderThread
// ---------------------------------------------------------------------------------------------

// The reader may be made on a player thread some time after the run's tracks were taken (a
// busy machine keeps it from its first steps): an edit in between may have freed its track, so
// the first hold always checks the track against the list.
ReaderThread::ReaderThread(Track* track) : track_(track) {}

ReaderThread::~ReaderThread() = default;

bool ReaderThread::Wake() {
    wake_.Set();
    return Usable();
}

void ReaderThread::OnTerminate() {
    dataReady_.Set();
    wake_.Set();
}

void ReaderThread::Dispose() {
    Stop(); // Terminate sets both events, then waits for the body
    // Once unregistered, the reader no longer hears of edits, and the next one may free what it
    // still holds (a run's picture mixer ends all its readers before it frees the first, while
    // the window may close the project): it lets go first.
    LetGoAfterEnd();
    ModelAccess::Unregister(this);
}

void ReaderThread::Execute() {
    CoInit com;
    try {
        Work();
    } catch (...) {
        error_.store(true, std::memory_order_release);
    }
    dataReady_.Set();
    try {
        Cleanup();
    } catch (...) {
        error_.store(true, std::memory_order_release);
    }
    dataReady_.Set();
}

bool ReaderThread::TrackStillListed() {
    const uint64_t g = ModelAccess::Generation();
    if (g != generation_) {
        generation_ = g;
        const auto& list = TrackList();
        listed_ = std::find(list.begin(), list.end(), track_) != list.end();
    }
    return listed_;
}

// ---------------------------------------------------------------------------------------------
// AudioReaderThread
// ---------------------------------------------------------------------------------------------

AudioReaderThread::AudioReaderThread(Track* track, int rate, int channels, bool selectedOnly)
    : ReaderThread(track), rate_(rate > 0 ? rate : 44100), channels_(std::clamp(channels, 1, 8)),
      selectedOnly_(selectedOnly) {
    volume_ = std::make_unique<FadeVolumeEffect>();
    SetPriority(Threads::ThreadPriority::Higher);
    SetStackSize(kReaderStackBytes);
    ModelAccess::Register(this);
}

AudioReaderThread::~AudioReaderThread() {
    Dispose();
}

void AudioReaderThread::SetStart(Ticks t) {
    start_ = t;
    played_ = Rounding::To<int64_t>(TicksToSeconds(t) * rate_);
}

void AudioReaderThread::Begin(Ticks start, int64_t firstBlock) {
    SetStart(start);
    firstBlock_ = std::max<int64_t>(firstBlock, 0);
    produced_ = firstBlock_ * kBlockFrames;
    played_ += produced_;
    written_.store(firstBlock_, std::memory_order_relaxed);
    read_.store(firstBlock_, std::memory_order_relaxed);
    const Ticks from = start + SecondsToTicks(static_cast<double>(produced_) / rate_);
    // The reader takes every section that ends after its first block, also those that begin
    // after the range: one of them moved into the range while it plays is picked at the next
    // block and heard. A track with nothing after that ends at once, as an empty track does:
    // no thread, no buffers. The mixer drops it at its first mix; its compositor starts a new
    // reader when an edit gives the track something to play.
    ModelAccess::ReadHold hold;
    bool plays = false;
    if (TrackStillListed())
        for (Section* s : track_->Sections())
            if (s->End() > from && (!selectedOnly_ || IsSelected(s))) {
                plays = true;
                break;
            }
    // Decided under the hold: an edit after it finds the reader running or ended, never
    // between the two.
    if (plays)
        Start();
    else
        Terminate();
}

void AudioReaderThread::LetGoOfModel() {
    CloseSection();
    next_ = 0;
    bind_ = true;
}

bool AudioReaderThread::OpenSection(Section* section) {
    Bfx::ChainPtr source = section->CreateAudioSource(0, rate_);
    if (!source) return false;
    // The routing is copied: the chain never points into the section.
    if (auto* audio = dynamic_cast<AudioSection*>(section)) {
        routing_ = audio->Routing();
    } else {
        routing_.Clear();
        for (int c = 0; c < std::min(source->Channels(), 8); ++c)
            routing_.Connect(c, c);
    }
    try {
        crossbar_ = new CrossbarXform(source.get(), channels_, &routing_);
    } catch (...) {
        return false;
    }
    source.release(); // now released through the crossbar's chain
    chainInput_ = std::make_unique<TransformInput>(crossbar_);
    effects_ = dynamic_cast<AudioEffectsInterface*>(section->Effects());
    volume_->SetWindow(0.0, TicksToSeconds(section->MediaLength()));
    volume_->Borrow(&section->Fade());
    section_ = section;
    sectionStart_ = section->Start();
    sectionEnd_ = section->End();
    sectionTrack_ = section->OwningTrack();
    return true;
}

void AudioReaderThread::CloseSection() {
    if (!crossbar_ && !section_) return;
    section_ = nullptr;
    if (effects_) effects_->ReleaseEffects();
    effects_ = nullptr;
    volume_->ReleaseResources();
    volume_->GiveBack();
    chainInput_.reset();
    if (crossbar_) crossbar_->ReleaseChain();
    crossbar_ = nullptr;
    last_ = nullptr;
}

int AudioReaderThread::ReadFrames(float* out, int n) {
    if (n <= 0) return 0;
    int got = 0;
    try {
        // A stage may deliver less than asked before its end: read on until the stream
        // really ends, so a short read never cuts the section.
        while (got < n) {
            const int r = volume_->Read(out + static_cast<size_t>(got) * channels_, n - got);
            if (r < 0) {
                std::memset(out, 0, sizeof(float) * static_cast<size_t>(n) * channels_);
                return r;
            }
            if (r == 0) break;
            got += r;
        }
    } catch (const std::bad_alloc&) {
        std::memset(out, 0, sizeof(float) * static_cast<size_t>(n) * channels_);
        return -Berr::OutOfMemory;
    } catch (const Berr::Exception& e) {
        std::memset(out, 0, sizeof(float) * static_cast<size_t>(n) * channels_);
        return -(e.Code() > 0 ? e.Code() : int(Berr::ReadError));
    } catch (...) {
        // An effect or decoder that gives up fails the track: its section never turns into
        // silence that looks like a complete read.
        std::memset(out, 0, sizeof(float) * static_cast<size_t>(n) * channels_);
        return -Berr::ReadError;
    }
    if (got > 0 && section_->Mute())
        std::memset(out, 0, sizeof(float) * static_cast<size_t>(got) * channels_);
    return got;
}

// Fills one block; returns the frames it covers (kBlockFrames) or 0 when the track has nothing
// more to play. Runs under a ReadHold.
int AudioReaderThread::FillBlock(float* block) {
    std::memset(block, 0, sizeof(float) * kBlockFrames * channels_);
    const auto& sections = track_->Sections();
    int f = 0;
    while (f < kBlockFrames && !Terminated() && !Failed()) {
        const Ticks t = start_ + SecondsToTicks(static_cast<double>(produced_ + f) / rate_);
        const int m = kBlockFrames - f;
        if (section_ && (section_->Start() != sectionStart_ || section_->End() != sectionEnd_ ||
                         section_->OwningTrack() != sectionTrack_)) {
            CloseSection(); // moved or trimmed while playing
            next_ = 0;
        }
        if (section_ && t < sectionStart_) {
            // Silence up to the section, at least one frame: a section begins on the first
            // frame at or after its Start, and its source is never read before From.
            const int64_t n = std::max<int64_t>(
                1, static_cast<int64_t>(TicksToSeconds(sectionStart_ - t) * rate_ + 0.5));
            f = m < n ? kBlockFrames : f + static_cast<int>(n);
            continue;
        }
        if (section_) {
            if (bind_) {
                const double sourceTime = TicksToSeconds(section_->From()) +
                                          TicksToSeconds(t - sectionStart_) * section_->Speed();
                crossbar_->Seek(std::max(0.0, sourceTime));
                last_ = effects_ ? effects_->BuildChain(chainInput_.get(), sourceTime)
                                 : chainInput_.get();
                volume_->Bind(last_, sourceTime);
                bind_ = false;
            }
            int n = m;
            if (sectionEnd_ < t + SecondsToTicks(static_cast<double>(m) / rate_))
                n = static_cast<int>(
                    std::clamp<double>(TicksToSeconds(sectionEnd_ - t) * rate_ + 0.5, 0, m));
            const int got = ReadFrames(block + static_cast<size_t>(f) * channels_, n);
            if (got < 0) {
                if (const auto* file = dynamic_cast<const FileSection*>(section_))
                    failureFile_ = file->FileName();
                failureSeconds_ =
                    std::max(0.0, TicksToSeconds(section_->From()) +
                                      TicksToSeconds(t - sectionStart_) * section_->Speed());
                failure_.store(-got, std::memory_order_relaxed);
                error_.store(true, std::memory_order_release);
                break;
            }
            if (got < m) CloseSection();
            f += got;
        }
        while (!section_ && next_ < sections.size()) {
            Section* s = sections[next_++];
            if (s->End() > t && (!selectedOnly_ || IsSelected(s)) && OpenSection(s)) bind_ = true;
        }
        if (!section_) {
            if (f == 0) return 0;
            f = kBlockFrames; // the rest of the block is silence
        }
    }
    return f;
}

void AudioReaderThread::Work() {
    struct Closer {
        AudioReaderThread* r;
        ~Closer() {
            ModelAccess::ReadHold hold;
            r->CloseSection();
        }
    } closer{this};
    // The buffers are made by the running thread, so a reader costs memory only while its
    // track has something to play.
    for (auto& b : blocks_)
        b.AllocOrThrow(static_cast<size_t>(kBlockFrames) * channels_);
    while (!Terminated() && !Failed()) {
        wake_.Wait();
        while (!Terminated() && !Failed()) {
            const int64_t w = written_.load(std::memory_order_relaxed);
            if (w - read_.load(std::memory_order_acquire) >= 3) break;
            int f;
            {
                ModelAccess::ReadHold hold;
                f = TrackStillListed() ? FillBlock(blocks_[w % 3].Get()) : 0;
                // Nothing more to play: ended under the hold, so that the compositor, which
                // looks after every edit, sees that this reader will not hear of it.
                if (f == 0 && !Failed()) Terminate();
            }
            if (Failed() || f == 0) break;
            produced_ += f;
            written_.store(w + 1, std::memory_order_release);
            dataReady_.Set();
        }
    }
}

bool AudioReaderThread::MixInto(float* mix, int channels) {
    // Waits until a block is there, re-checking after every wake: an ended reader's blocks are
    // still mixed, and only a reader that failed, or ended with nothing left, is given up.
    const int64_t r = read_.load(std::memory_order_relaxed);
    for (;;) {
        if (Failed()) return false;
        if (r < written_.load(std::memory_order_acquire)) break;
        if (Finished() || Terminated()) {
            if (r < written_.load(std::memory_order_acquire)) break;
            return false;
        }
        dataReady_.Wait();
    }
    float gain;
    {
        ModelAccess::ReadHold hold;
        const uint64_t g = ModelAccess::Generation();
        if (g != mixGeneration_) {
            mixGeneration_ = g;
            const auto& list = TrackList();
            trackListed_ = std::find(list.begin(), list.end(), track_) != list.end();
        }
        if (!trackListed_) return false;
        const Track* solo = SoloTrack();
        gain = track_->Mute() || (solo && solo != track_) ? 0.0f : track_->GetVolume();
        gain *= static_cast<float>(Project().volume);
    }
    const float* block = blocks_[r % 3].Get();
    // Channels of the mix beyond the track's own get nothing from it.
    const int ch = std::clamp(channels, 1, 8), used = std::min(ch, channels_);
    float peak[8] = {};
    for (int i = 0; i < kBlockFrames; ++i, block += channels_, mix += ch)
        for (int c = 0; c < used; ++c) {
            float v = block[c] * gain;
            // A sample that is not finite (a damaged effect setting) would turn the whole
            // shared mix into NaN: it stays out as silence. Finite samples pass unchanged.
            if (!std::isfinite(v)) v = 0.0f;
            mix[c] += v;
            if (v * v > peak[c]) peak[c] = v * v;
        }
    read_.store(r + 1, std::memory_order_release);
    played_ += kBlockFrames;
    for (float& p : peak)
        p = std::sqrt(p);
    peakHistory_.Push(SecondsToTicks(static_cast<double>(played_) / rate_), peak);
    return true;
}

void AudioReaderThread::GetPeaks(Ticks time, float* peaks, int count) const {
    peakHistory_.GetPeaks(time, peaks, count);
}
