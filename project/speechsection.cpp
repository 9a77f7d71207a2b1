#include "project/speechsection.h"

#include "project/edits/hold.h"
#include "project/effects_services.h"
#include "project/host.h"
#include "project/projectsettings.h"
#include "project/speechreader.h"
#include "project/track.h"

#include <algorithm>

namespace {

// Stored To may exceed the speech by this many ticks without the load being marked.
constexpr Ticks RangeSlack = 100;
// The shortest a speech section is made when read or edited.
constexpr Ticks MinimumLength = 10'000'000;
// The range a new section is given while its dialog is open (10,000 seconds).
constexpr double EditingSeconds = 10000.0;

// The spoken samples as frames for the waveform scanner.
class SpeechFrames final : public FrameSource {
public:
    explicit SpeechFrames(std::shared_ptr<const SpeechSamples> samples)
        : samples_(std::move(samples)) {}
    int Rate() const noexcept override { return SpeechSamples::Rate; }
    int Channels() const noexcept override { return 1; }
    int Read(float* buffer, int frames) noexcept override {
        const int64_t n = samples_->Read(buffer, position_, frames);
        position_ += n;
        return static_cast<int>(n);
    }

private:
    std::shared_ptr<const SpeechSamples> samples_;
    int64_t position_ = 0;
};

int Round(double box) {
    return static_cast<int>(box + 0.5);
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
    engine_->SetVoice(ReadChildText(node, "VoiceName"), 1.0, voiceRate_, voicePitch_);
    SetText(ReadChildText(node, "Text"));
    const Ticks media = SpokenLength();
    SetMediaLength(media);
    Ticks from = From(), to = To();
    if (to > media) {
        if (to - media > RangeSlack) Project().loadErrorFlags |= LoadRangeRepaired;
        to = media;
    }
    // A From beyond the shortened speech cannot stand: start from the beginning.
    if (from > to || from < 0) {
        from = 0;
        Project().loadErrorFlags |= LoadRangeRepaired;
    }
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
    return std::max(SecondsToTicks(engine_->GetDuration()), MinimumLength);
}

void SpeechSection::SetText(const std::wstring& text) {
    text_ = text;
    if (spoken_ && text == spokenText_ && engine_->VoiceName() == spokenVoice_ &&
        voiceRate_ == spokenRate_ && voicePitch_ == spokenPitch_)
        return;
    engine_->SpeakToMemory(text);
    spoken_ = true;
    spokenText_ = text;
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
    std::shared_ptr<const SpeechSamples> samples = engine_->Samples();
    const double length = samples->Duration();
    return Bfx::ChainPtr(new SpeechReader(std::move(samples), length));
}

std::unique_ptr<FrameSource> SpeechSection::CreatePeakReader() {
    return std::make_unique<SpeechFrames>(engine_->Samples());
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
    const double speed = dialog->SpeedPercent() * 0.01;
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
