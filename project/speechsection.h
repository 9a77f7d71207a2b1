#pragma once
// A speech section: an audio clip whose sound is a text spoken by the text-to-speech engine.
// It behaves like any audio section (waveform, routing, effects, speed, fade, trimming); its
// engine speaks the text into memory as 16-bit mono samples at 44100 Hz, and its readers play
// a shared reference to those samples.
//
// The text is spoken again whenever the text, the voice, the rate or the pitch differs from
// what the current samples were spoken with. Readers keep the sample block they were made with,
// so speaking again while playing never frees samples under a reader.
//
// UI thread under GlobalLock; the readers handed out are each used by one thread.
#include "project/audiosection.h"
#include "project/speechengine.h"

#include <memory>
#include <string>

class SpeechSection;

// The speech section's settings dialog as the model uses it; the host makes it
// (UserInterfaceHost::CreateSpeechSectionOptions).
class SpeechSectionOptionsDialog : public SectionOptionsDialog {
public:
    // The fields after OK, with Title and Colour.
    virtual double SpeedPercent() = 0;
    virtual double Rate() = 0;
    virtual double Pitch() = 0;
    virtual std::wstring Voice() = 0;
    virtual std::wstring Text() = 0;
    virtual ChannelMap Routing() = 0;
};
// The dialog is filled from the section (title, colour, speed, text, voice, rate, pitch and
// routing) and lists the voices of the section's engine.

class SpeechSection : public AudioSection {
public:
    // Named "Speech": a new engine (its first voice, volume 100 %, rate 0, pitch 0), mono at
    // 44100 Hz, input 0 routed to outputs 0 and 1, empty range, nothing spoken yet.
    SpeechSection();
    // A Section element of Type "Speech": the file section part, the common part and the
    // effects, then the voice, rate, pitch and text, which is spoken now (a text and voice
    // setting that another section read earlier still holds is not spoken again). The media
    // length is what the text speaks, at least 1 s. A stored To up to 50 ms beyond that (the
    // engine's output differs by a few samples from run to run) or shorter is kept to the tick,
    // the speech fitted to the media length; a To beyond is cut back to the speech, and a From
    // beyond To starts from 0; either marks the load with the section's name. Cancel in the
    // engine's progress window cancels the load. Then the ChannelMap child.
    explicit SpeechSection(pugi::xml_node node);
    ~SpeechSection() override;

    [[nodiscard]] std::unique_ptr<Section> Clone() const override;
    void ShowOptions() override;
    // + VoicePitch, VoiceRate; + Text, VoiceName.
    void WriteXmlAttributes(XmlOut& out) const override;
    void WriteXmlContent(XmlOut& out) const override;
    // A speech reader stage over the current samples; null without an installed maker.
    [[nodiscard]] Bfx::ChainPtr CreateReader() override;
    [[nodiscard]] std::wstring TypeName() const override { return L"Speech"; }

    // Runs the settings dialog for a section about to be added. False when no voice is
    // installed ("No voices are installed in this computer." is shown), when the dialog is
    // cancelled, or when the speech is not longer than one tick.
    bool EditNew();
    // Stores the text, whole, and speaks it when it, the voice, the rate or the pitch differs
    // from what the current samples were spoken with; the waveform is then scanned again. Back
    // at the text and settings the section was read with, the section again plays that speech
    // at the media length it was read with.
    CLIPMERE_MODEL_ONLY void SetText(const std::wstring& text);

    [[nodiscard]] const std::wstring& Text() const noexcept { return text_; }
    [[nodiscard]] int Pitch() const noexcept { return voicePitch_; }
    [[nodiscard]] int Rate() const noexcept { return voiceRate_; }
    CLIPMERE_MODEL_ONLY void SetPitch(int pitch) noexcept { voicePitch_ = pitch; }
    CLIPMERE_MODEL_ONLY void SetRate(int rate) noexcept { voiceRate_ = rate; }
    [[nodiscard]] CLIPMERE_MODEL_ONLY SpeechEngine& Engine() noexcept { return *engine_; }
    [[nodiscard]] const SpeechEngine& Engine() const noexcept { return *engine_; }

    // The media length after speaking: the spoken duration, at least one second; for the speech
    // the section was read with, the media length it was read with.
    [[nodiscard]] Ticks SpokenLength() const;
    // Whether the section plays the speech it was read with.
    [[nodiscard]] bool IsDeferred() const noexcept { return useDeferred_; }

protected:
    // The scanner reads the current samples (its own reference to them).
    PeakReaderOpener PeakOpener() override;

private:
    void SetUpNew();

    std::unique_ptr<SpeechEngine> engine_;
    std::wstring text_;
    int voicePitch_ = 0;
    int voiceRate_ = 0;
    // What the current samples were spoken with.
    bool spoken_ = false;
    std::wstring spokenText_, spokenVoice_;
    int spokenRate_ = 0, spokenPitch_ = 0;
    // The speech the section was read with, played fitted to the media length it was read with.
    bool deferredValid_ = false, useDeferred_ = false;
    std::shared_ptr<DeferredSpeech> deferred_;
    Ticks deferredLength_ = 0;
    std::wstring deferredText_, deferredVoice_;
    int deferredRate_ = 0, deferredPitch_ = 0;
};

// The speech settings dialog's undo step: name, colour, speed and the timeline state, and the
// routing, text, voice, pitch and rate; caption type name + " Settings". Applying it speaks the
// restored text with the restored voice and keeps the media length at least one second.
class UndoSpeechSettings : public UndoSectionSettings {
public:
    UndoSpeechSettings(std::wstring typeName, SpeechSection* section);
    std::unique_ptr<Undo> Apply() override;

private:
    ChannelMap routing_;
    SpeechSection* speech_;
    std::wstring text_;
    std::wstring voice_;
    int pitch_;
    int rate_;
};
