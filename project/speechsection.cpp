#include "project/speechsection.h"

#include "project/edits/hold.h"
#include "project/effects_services.h"
#include "project/host.h"
#include "project/loadreport.h"
#include "project/projectfile.h"
#include "project/projectsettings.h"
#include "project/speechreader.h"
#include "project/track.h"

#include "platform/base/rounding.h"
#include "platform/base/text.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace {

// A stored length this close to what the text speaks is the length the editor saved: the
// engine's output differs by a few samples from one speaking to the next (less than a
// millisecond), so a stored length within 50 ms is kept to the tick and the speech fitted to it.
constexpr Ticks SpokenLengthTolerance = 500'000;
// The shortest a speech section is made when read or edited.
constexpr Ticks MinimumLength = 10'000'000;
// The range a new section is given while its dialog is open (10,000 seconds).
constexpr double EditingSeconds = 10000.0;

// The spoken samples as frames for the waveform scanner. With deferred speech the samples are
// spoken at the first read (on the scanner's thread) and fitted to `frames`.
class SpeechFrames final : public FrameSource {
public:
    explicit SpeechFrames(std::shared_ptr<const SpeechSamples> samples)
        : samples_(std::move(samples)) {}
    SpeechFrames(std::shared_ptr<DeferredSpeech> deferred, int64_t frames)
        : deferred_(std::move(deferred)), frames_(std::max<int64_t>(frames, 0)) {}
    int Rate() const noexcept override { return SpeechSamples::Rate; }
    int Channels() const noexcept override { return 1; }
    int Read(float* buffer, int frames) noexcept override {
        if (frames_ < 0) {
            const int64_t n = samples_->Read(buffer, position_, frames);
            position_ += n;
            return static_cast<int>(n);
        }
        try {
            if (!samples_)
                samples_ =
                    deferred_ ? deferred_->Samples(frames_) : std::make_shared<SpeechSamples>();
        } catch (...) {
            samples_ = std::make_shared<SpeechSamples>();
        }
        const int64_t wanted = std::clamp<int64_t>(frames_ - position_, 0, std::max(frames, 0));
        const int64_t spoken = samples_->Read(buffer, position_, wanted);
        std::fill(buffer + spoken, buffer + wanted, 0.0f);
        position_ += wanted;
        return static_cast<int>(wanted);
    }

private:
    std::shared_ptr<const SpeechSamples> samples_;
    std::shared_ptr<DeferredSpeech> deferred_;
    int64_t frames_ = -1;
    int64_t position_ = 0;
};

// Samples at 44100 Hz in a length of ticks, rounded to the nearest.
int64_t FramesOf(Ticks length) {
    return static_cast<int64_t>(std::llround(TicksToSeconds(length) * SpeechSamples::Rate));
}

// Speech already spoken, handed to readers fitted to the section's media length.
class SpokenSpeech final : public DeferredSpeech {
public:
    explicit SpokenSpeech(std::shared_ptr<const SpeechSamples> samples)
        : samples_(std::move(samples)) {}

protected:
    std::shared_ptr<const SpeechSamples> Speak(int64_t, bool& complete) override {
        complete = true;
        return samples_;
    }

private:
    std::shared_ptr<const SpeechSamples> samples_;
};

// What sections read from projects have spoken, by text and voice settings, as long as a section
// holds it: a project that says the same words in many places speaks them once.
struct SpokenKey {
    std::wstring text, voice;
    int rate = 0, pitch = 0;
    bool operator<(const SpokenKey& o) const {
        return std::tie(rate, pitch, voice, text) < std::tie(o.rate, o.pitch, o.voice, o.text);
    }
};
std::map<SpokenKey, std::weak_ptr<const SpeechSamples>>& SpokenBlocks() {
    static std::map<SpokenKey, std::weak_ptr<const SpeechSamples>> blocks;
    return blocks;
}

int Round(double box) {
    return Rounding::To<int>(box);
}

} // namespace

// ---- SpeechSection ----

SpeechSection::SpeechSection() {
    SetName(L"Speech");
    SetUpNew();
}

SpeechSection::SpeechSection(pugi::xml_node node) : AudioSection(node) {
    SetUpNew();
    voicePitch_ = TextToIntDef(ReadAttribute(node, "VoicePitch"), 0);
    voiceRate_ = TextToIntDef(ReadAttribute(node, "VoiceRate"), 0);
    // A voice that is not installed leaves the engine with its default voice and settings; the
    // section keeps the stored rate and pitch.
    const bool voiced =
        engine_->SetVoice(ReadChildText(node, "VoiceName"), 1.0, voiceRate_, voicePitch_);
    text_ = ReadChildText(node, "Text");
    // The text is spoken now, once for every text and voice setting the open project holds.
    const SpokenKey key{text_, engine_->VoiceName(), voiced ? voiceRate_ : 0,
                        voiced ? voicePitch_ : 0};
    auto& blocks = SpokenBlocks();
    std::shared_ptr<const SpeechSamples> samples;
    if (auto it = blocks.find(key); it != blocks.end()) samples = it->second.lock();
    if (!samples || !engine_->Adopt(samples)) {
        if (!engine_->SpeakToMemory(text_) && engine_->Cancelled()) {
            // Cancel in the engine's progress window abandons the whole open.
            Project().loadErrorFlags |= LoadCancelled;
            ProjectLoadCancelled() = true;
        }
        samples = engine_->Samples();
        if (!ProjectLoadCancelled()) {
            std::erase_if(blocks, [](const auto& b) { return b.second.expired(); });
            blocks[key] = samples;
        }
    }
    spoken_ = true;
    spokenText_ = text_;
    spokenVoice_ = engine_->VoiceName();
    spokenRate_ = voiceRate_;
    spokenPitch_ = voicePitch_;
    // The length rule: what the text speaks, at least one second. A stored To within the
    // tolerance of it (or shorter: a trimmed section) is kept to the tick, and the media length
    // covers it; a To beyond is cut back to the speech and names the section.
    const Ticks spoken = std::max(SecondsToTicks(samples->Duration()), MinimumLength);
    Ticks from = From(), to = To();
    Ticks media = spoken;
    bool repaired = false;
    if (to > spoken + SpokenLengthTolerance)
        repaired = true;
    else
        media = std::max(spoken, to);
    if (from > to || from < 0) {
        from = 0;
        repaired = true;
    }
    // A range past the speech moves back, never growing into the next section.
    if (from >= media) repaired = true;
    FitReadRange(from, to, media);
    if (repaired) NoteRangeRepaired();
    // Readers play the speech fitted to the media length: cut or followed by silence.
    deferredValid_ = useDeferred_ = true;
    deferred_ = std::make_shared<SpokenSpeech>(samples);
    deferredLength_ = media;
    deferredText_ = text_;
    deferredVoice_ = engine_->VoiceName();
    deferredRate_ = voiceRate_;
    deferredPitch_ = voicePitch_;
    SetMediaLength(media);
    SetRange(from, to);
    ReadChannelMap(node);
}

SpeechSection::~SpeechSection() {
    StopScanner();
    if (engine_) engine_->Cancel();
}

void SpeechSection::SetUpNew() {
    engine_ = NewSpeechEngine();
    StopScanner();
    voiceRate_ = 0;
    voicePitch_ = 0;
    rate_ = SpeechSamples::Rate;
    channels_ = 1;
    channelMask_ = 1;
    ResetRouting();
}

Ticks SpeechSection::SpokenLength() const {
    if (useDeferred_) return deferredLength_;
    return std::max(SecondsToTicks(engine_->GetDuration()), MinimumLength);
}

void SpeechSection::SetText(const std::wstring& text) {
    text_ = text;
    const std::wstring& voice = engine_->VoiceName();
    if (deferredValid_ && text_ == deferredText_ && voice == deferredVoice_ &&
        voiceRate_ == deferredRate_ && voicePitch_ == deferredPitch_) {
        if (!useDeferred_) {
            useDeferred_ = true;
            DiscardPeaks();
        }
        return;
    }
    if (spoken_ && text_ == spokenText_ && voice == spokenVoice_ && voiceRate_ == spokenRate_ &&
        voicePitch_ == spokenPitch_) {
        if (useDeferred_) {
            useDeferred_ = false;
            DiscardPeaks();
        }
        return;
    }
    engine_->SpeakToMemory(text_);
    useDeferred_ = false;
    spoken_ = true;
    spokenText_ = text_;
    spokenVoice_ = engine_->VoiceName();
    spokenRate_ = voiceRate_;
    spokenPitch_ = voicePitch_;
    DiscardPeaks();
}

std::unique_ptr<Section> SpeechSection::Clone() const {
    auto copy = std::make_unique<SpeechSection>();
    CopyTo(*copy);
    copy->voicePitch_ = voicePitch_;
    copy->voiceRate_ = voiceRate_;
    copy->engine_->SetVoice(engine_->VoiceName(), 1.0, voiceRate_, voicePitch_);
    // The copy shares the speech this one was read with rather than speaking it again.
    copy->deferredValid_ = deferredValid_;
    copy->deferred_ = deferred_;
    copy->deferredLength_ = deferredLength_;
    copy->deferredText_ = deferredText_;
    copy->deferredVoice_ = deferredVoice_;
    copy->deferredRate_ = deferredRate_;
    copy->deferredPitch_ = deferredPitch_;
    // ... and the samples this one speaks (the same speech, the same length to the sample).
    if (spoken_ && copy->engine_->Adopt(engine_->Samples())) {
        copy->spoken_ = true;
        copy->spokenText_ = spokenText_;
        copy->spokenVoice_ = spokenVoice_;
        copy->spokenRate_ = spokenRate_;
        copy->spokenPitch_ = spokenPitch_;
    }
    copy->SetText(text_);
    return copy;
}

void SpeechSection::WriteXmlAttributes(XmlOut& out) const {
    AudioSection::WriteXmlAttributes(out);
    out.IntAttribute("VoicePitch", voicePitch_);
    out.IntAttribute("VoiceRate", voiceRate_);
}

void SpeechSection::WriteXmlContent(XmlOut& out) const {
    AudioSection::WriteXmlContent(out);
    out.Open("Text");
    out.Text(text_);
    out.Close();
    out.Open("VoiceName");
    out.Text(engine_->VoiceName());
    out.Close();
}

Bfx::ChainPtr SpeechSection::CreateReader() {
    // The section's sound ends at To to the sample: the speech is cut there, or followed by
    // silence up to it (the engine speaks a few samples more or less from one run to the next,
    // and a section may be trimmed or longer than its speech).
    const int64_t frames = FramesOf(To());
    if (useDeferred_)
        return Bfx::ChainPtr(new SpeechReader(deferred_, frames, TicksToSeconds(deferredLength_)));
    std::shared_ptr<const SpeechSamples> samples = engine_->Samples();
    const double length = samples->Duration();
    return Bfx::ChainPtr(new SpeechReader(std::move(samples), frames, length));
}

AudioSection::PeakReaderOpener SpeechSection::PeakOpener() {
    // The speech is in memory: its reader is made here, from what the section holds now.
    auto reader = std::make_shared<std::unique_ptr<FrameSource>>(
        useDeferred_ ? std::make_unique<SpeechFrames>(deferred_, FramesOf(deferredLength_))
                     : std::make_unique<SpeechFrames>(engine_->Samples()));
    return [reader]() { return std::move(*reader); };
}

bool SpeechSection::EditNew() {
    if (engine_->VoiceNames().empty()) {
        UserInterface().ShowError(L"No voices are installed in this computer.");
        return false;
    }
    const Ticks editing = SecondsToTicks(EditingSeconds);
    SetMediaLength(editing);
    SetRange(0, editing);
    std::unique_ptr<SpeechSectionOptionsDialog> dialog =
        UserInterface().CreateSpeechSectionOptions(*this);
    if (!dialog || dialog->Run() != 1) return false;
    SetName(dialog->Title());
    SetColour(dialog->Colour());
    SetSpeed(dialog->SpeedPercent() * 0.01);
    SetRouting(dialog->Routing());
    voiceRate_ = Round(dialog->Rate());
    voicePitch_ = Round(dialog->Pitch());
    engine_->SetVoice(dialog->Voice(), 1.0, voiceRate_, voicePitch_);
    SetText(dialog->Text());
    const Ticks spoken = SecondsToTicks(engine_->GetDuration());
    SetMediaLength(spoken);
    SetRange(0, spoken);
    return MediaLength() > 1;
}

void SpeechSection::ShowOptions() {
    std::unique_ptr<SpeechSectionOptionsDialog> dialog =
        UserInterface().CreateSpeechSectionOptions(*this);
    if (!dialog || dialog->Run() != 1) return;
    const double speed = SpeedFromPercent(dialog->SpeedPercent(), Speed());
    const int rate = Round(dialog->Rate());
    const int pitch = Round(dialog->Pitch());
    const std::wstring text = dialog->Text();
    const std::wstring voice = dialog->Voice();
    const std::wstring title = dialog->Title();
    const uint32_t colour = dialog->Colour();
    const ChannelMap routing = dialog->Routing();
    const bool changed = text != text_ || voice != engine_->VoiceName() || rate != voiceRate_ ||
                         pitch != voicePitch_ || title != Name() || colour != Colour() ||
                         speed != Speed() || !routing.Equals(Routing());
    if (!changed) return;
    auto undo = std::make_unique<UndoSpeechSettings>(TypeName(), this);
    // The new speech replaces what readers of a playing run read: they let go meanwhile.
    Edits::Hold hold;
    TimelineStep trial;
    voiceRate_ = rate;
    voicePitch_ = pitch;
    engine_->SetVoice(voice, 1.0, voiceRate_, voicePitch_);
    SetText(text);
    const Ticks media = SpokenLength();
    SetMediaLength(media);
    ApplyRange(0, media, speed, std::move(undo));
    SetName(title);
    SetColour(colour);
    SetSpeed(speed);
    SetRouting(routing);
    trial.Keep();
}

// ---- UndoSpeechSettings ----

UndoSpeechSettings::UndoSpeechSettings(std::wstring typeName, SpeechSection* section)
    : UndoSectionSettings(std::move(typeName), section), routing_(section->Routing()),
      speech_(section), text_(section->Text()), voice_(section->Engine().VoiceName()),
      pitch_(section->Pitch()), rate_(section->Rate()) {}

std::unique_ptr<Undo> UndoSpeechSettings::Apply() {
    auto inverse = std::make_unique<UndoSpeechSettings>(typeName_, speech_);
    RestoreSettings();
    speech_->SetRouting(routing_);
    speech_->SetPitch(pitch_);
    speech_->SetRate(rate_);
    speech_->Engine().SetVoice(voice_, 1.0, rate_, pitch_);
    speech_->SetText(text_);
    // The same rule as reading and editing: never shorter than one second, so the range the
    // group restores after this record still fits.
    speech_->SetMediaLength(speech_->SpokenLength());
    return inverse;
}
