// Speech sections over a fake engine whose samples follow the text, voice, rate and pitch:
// new sections, the project element both ways with its repairs, copies, re-speaking on every
// change of what is spoken, the settings dialog's undo group with the one-second minimum,
// readers that keep their samples, the waveform of the spoken samples and adding a section.
#include "audiofixture.h"

#include "project/overlaysection.h"
#include "project/projectfile.h"
#include "project/speechreader.h"
#include "project/speechsection.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <fstream>

namespace {

// Speaks 0.1 s per character at rate 0 (faster by 10 % a step), every sample the voice's
// number x 1000 + pitch; a text "quiet" speaks silence.
class FakeEngine : public MemorySpeechEngine {
public:
    FakeEngine() { voice_ = names_.empty() ? L"" : names_[0]; }
    const std::vector<std::wstring>& VoiceNames() const override { return names_; }
    const std::wstring& VoiceName() const override { return voice_; }
    bool SetVoice(const std::wstring& name, double volume, double rate, double pitch) override {
        if (std::find(names_.begin(), names_.end(), name) == names_.end()) return false;
        voice_ = name;
        volume_ = static_cast<int>(volume * 100);
        rate_ = static_cast<int>(rate);
        pitch_ = static_cast<int>(pitch);
        return true;
    }
    bool SpeakToMemory(const std::wstring& text) override {
        ++spoken;
        samples_ = Block(text, voice_, rate_, pitch_);
        cancelled_ = cancel;
        return !cancel;
    }
    bool Cancelled() const override { return cancelled_; }
    // Speech read from a project: the same block, made when first asked for.
    std::shared_ptr<DeferredSpeech> Defer(const std::wstring& text) const override {
        class Deferred : public DeferredSpeech {
        public:
            Deferred(std::wstring t, std::wstring v, int r, int p)
                : text(std::move(t)), voice(std::move(v)), rate(r), pitch(p) {}
            std::shared_ptr<const SpeechSamples> Speak(int64_t, bool& complete) override {
                ++deferredSpoken;
                complete = true;
                return Block(text, voice, rate, pitch);
            }
            std::wstring text, voice;
            int rate, pitch;
        };
        return std::make_shared<Deferred>(text, voice_, rate_, pitch_);
    }
    static std::shared_ptr<const SpeechSamples>
    Block(const std::wstring& text, const std::wstring& voice, int rate, int pitch) {
        auto block = std::make_shared<SpeechSamples>();
        const double seconds = 0.1 * text.size() / (1.0 + 0.1 * rate);
        const int16_t value =
            text == L"quiet"
                ? 0
                : static_cast<int16_t>(
                      1000 * (std::find(names_.begin(), names_.end(), voice) - names_.begin() + 1) +
                      pitch);
        block->pcm.assign(static_cast<size_t>(seconds * SpeechSamples::Rate), value);
        return block;
    }
    bool SpeakAloud(const std::wstring&) override { return true; }

    static inline std::vector<std::wstring> names_ = {L"Alpha", L"Beta"};
    static inline int spoken = 0;
    static inline int deferredSpoken = 0;
    // The next speakings end as if the user pressed Cancel in their progress window.
    static inline bool cancel = false;
    bool cancelled_ = false;
    int volume_ = 100, rate_ = 0, pitch_ = 0;

private:
    std::wstring voice_;
};

std::unique_ptr<SpeechEngine> MakeFakeEngine() {
    return std::make_unique<FakeEngine>();
}

struct SpeechAnswers {
    int result = 1;
    std::wstring title, voice, text;
    uint32_t colour = 0;
    double speed = 100, rate = 0, pitch = 0;
    ChannelMap routing;
} answers;

class FakeSpeechDialog : public SpeechSectionOptionsDialog {
public:
    int Run() override { return answers.result; }
    std::wstring Title() override { return answers.title; }
    uint32_t Colour() override { return answers.colour; }
    double SpeedPercent() override { return answers.speed; }
    double Rate() override { return answers.rate; }
    double Pitch() override { return answers.pitch; }
    std::wstring Voice() override { return answers.voice; }
    std::wstring Text() override { return answers.text; }
    ChannelMap Routing() override { return answers.routing; }
};

std::unique_ptr<SpeechSectionOptionsDialog> MakeSpeechDialog(SpeechSection&) {
    return std::make_unique<FakeSpeechDialog>();
}

} // namespace

class SpeechTest : public AudioModelTest {
protected:
    void SetUp() override {
        AudioModelTest::SetUp();
        FakeEngine::names_ = {L"Alpha", L"Beta"};
        FakeEngine::spoken = 0;
        FakeEngine::deferredSpoken = 0;
        FakeEngine::cancel = false;
        ProjectLoadCancelled() = false;
        host.speechEngine = &MakeFakeEngine;
        host.speechSectionOptions = &MakeSpeechDialog;
    }
    void TearDown() override { AudioModelTest::TearDown(); }
    static FakeEngine& Fake(SpeechSection& s) { return static_cast<FakeEngine&>(s.Engine()); }
    // A section element as the writer makes it, with a text, a voice and a To.
    static pugi::xml_node Element(pugi::xml_document& doc, const wchar_t* text,
                                  const wchar_t* voice, Ticks to, int rate = 0, int pitch = 0) {
        pugi::xml_node e = doc.append_child("Section");
        SetAttribute(e, "Name", L"Said");
        SetAttribute(e, "Start", TicksToPreciseText(0));
        SetAttribute(e, "From", TicksToPreciseText(0));
        SetAttribute(e, "To", TicksToPreciseText(to));
        SetAttribute(e, "Colour", L"#FF00FF00");
        SetAttribute(e, "Type", L"Speech");
        SetAttribute(e, "VoicePitch", IntToText(pitch));
        SetAttribute(e, "VoiceRate", IntToText(rate));
        e.append_child("Text").text().set(ToXml(text).c_str());
        e.append_child("VoiceName").text().set(ToXml(voice).c_str());
        return e;
    }
};

TEST_F(SpeechTest, NewSectionIsMonoAt44100RoutedToBothOutputs) {
    SpeechSection s;
    EXPECT_EQ(s.Name(), L"Speech");
    EXPECT_EQ(s.SampleRate(), 44100);
    EXPECT_EQ(s.Channels(), 1);
    EXPECT_EQ(s.ChannelMask(), 1);
    ASSERT_EQ(s.Routing().count, 2);
    EXPECT_EQ(s.Routing().Find(0, 0), 0);
    EXPECT_EQ(s.Routing().Find(0, 1), 1);
    EXPECT_EQ(s.From(), 0);
    EXPECT_EQ(s.To(), 0);
    EXPECT_TRUE(s.FileName().empty());
    EXPECT_EQ(s.Engine().VoiceName(), L"Alpha");
    EXPECT_EQ(s.TypeName(), L"Speech");
}

// Read from a file, a section speaks its text: a stored To within 50 ms of the speech (or
// shorter: a trimmed section) is kept to the tick and the media length covers the whole speech;
// a To beyond is cut back to the speech, named in the load's message.
TEST_F(SpeechTest, ElementsAreLimitedToWhatTheirTextSpeaks) {
    struct Case {
        const wchar_t* text;
        Ticks to;
        Ticks media;
        Ticks expectedTo;
        bool marked;
    } cases[] = {
        // 120 characters speak 12 s with this engine.
        {nullptr, 30 * OneSecond, 12 * OneSecond, 12 * OneSecond, true},
        {nullptr, 12 * OneSecond, 12 * OneSecond, 12 * OneSecond, false},
        {nullptr, 12 * OneSecond + 400'000, 12 * OneSecond + 400'000, 12 * OneSecond + 400'000,
         false},
        {nullptr, 12 * OneSecond + 600'000, 12 * OneSecond, 12 * OneSecond, true},
        {nullptr, 11 * OneSecond + 999'990, 12 * OneSecond, 11 * OneSecond + 999'990, false},
        {nullptr, 5 * OneSecond, 12 * OneSecond, 5 * OneSecond, false},
        // Empty and silent texts still last one second.
        {L"", OneSecond, OneSecond, OneSecond, false},
        {L"quiet", OneSecond, OneSecond, OneSecond, false},
        {L"Hi", 2 * OneSecond, OneSecond, OneSecond, true},
    };
    const std::wstring twelve(120, L'a');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? Text::ToUtf8(c.text) : "120 characters");
        ::Project().loadErrorFlags = 0;
        pugi::xml_document doc;
        const int spoken = FakeEngine::spoken;
        SpeechSection s(Element(doc, c.text ? c.text : twelve.c_str(), L"Beta", c.to));
        EXPECT_EQ(FakeEngine::spoken, spoken + 1);
        EXPECT_EQ(s.MediaLength(), c.media);
        EXPECT_EQ(s.To(), c.expectedTo);
        EXPECT_EQ(::Project().loadErrorFlags, c.marked ? 2 : 0);
    }
    EXPECT_EQ(FakeEngine::deferredSpoken, 0);
}

// A section's reader yields exactly its range: the speech cut at To (a trimmed section), or
// followed by silence up to a stored To a little beyond it; from From on after a seek. The same
// for a section whose speech was spoken here rather than read.
TEST_F(SpeechTest, ReadersYieldExactlyTheSectionsRange) {
    const float level = 2007.0f / 32768.0f;
    const int64_t speech = 2 * 44100; // "Twenty characters!!!" speaks 2 s
    struct Case {
        Ticks from, to;
        bool spokenHere;
    } cases[] = {
        {0, OneSecond + OneSecond / 2, false},       {0, 2 * OneSecond + 300'000, false},
        {OneSecond / 2, 2 * OneSecond - 227, false}, {OneSecond / 4, 2 * OneSecond + 10, false},
        {0, OneSecond + OneSecond / 2, true},        {OneSecond / 2, 2 * OneSecond - 227, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to) +
                     (c.spokenHere ? " spoken here" : " read"));
        pugi::xml_document doc;
        SpeechSection s(Element(doc, L"Twenty characters!!!", L"Beta", c.to, 0, 7));
        if (c.spokenHere) s.SetText(L"Twenty characters...");
        s.SetRange(c.from, c.to);
        Bfx::ChainPtr reader = s.CreateReader();
        ASSERT_TRUE(reader->Seek(TicksToSeconds(c.from)));
        const auto first = static_cast<int64_t>(std::llround(TicksToSeconds(c.from) * 44100));
        const auto end = static_cast<int64_t>(std::llround(TicksToSeconds(c.to) * 44100));
        std::vector<float> played(static_cast<size_t>(end - first) + 5000, -1.0f);
        int64_t got = 0;
        for (int n; (n = reader->Read(played.data() + got, 4096)) > 0;)
            got += n;
        ASSERT_EQ(got, end - first);
        for (int64_t i = 0; i < got; ++i)
            ASSERT_EQ(played[size_t(i)], first + i < speech ? level : 0.0f) << i;
    }
}

// A project that says the same words with the same voice in many places speaks them once; other
// words or another rate speak again, and a block no section holds any more is let go.
TEST_F(SpeechTest, SameSpeechInOneProjectIsSpokenOnce) {
    pugi::xml_document doc;
    const std::wstring words(300, L'w');
    std::vector<std::unique_ptr<SpeechSection>> read;
    for (int i = 0; i < 5; ++i)
        read.push_back(
            std::make_unique<SpeechSection>(Element(doc, words.c_str(), L"Beta", 30 * OneSecond)));
    EXPECT_EQ(FakeEngine::spoken, 1);
    read.push_back(std::make_unique<SpeechSection>(Element(doc, words.c_str(), L"Beta", 0, 2)));
    read.push_back(std::make_unique<SpeechSection>(Element(doc, L"Other", L"Beta", 0)));
    EXPECT_EQ(FakeEngine::spoken, 3);
    for (const auto& s : read)
        EXPECT_FALSE(s->Engine().Samples()->pcm.empty());
    EXPECT_EQ(read[4]->Engine().Samples()->pcm, read[0]->Engine().Samples()->pcm);
    EXPECT_EQ(read[4]->To(), 30 * OneSecond);
    read.clear();
    SpeechSection again(Element(doc, words.c_str(), L"Beta", 0));
    EXPECT_EQ(FakeEngine::spoken, 4);
}

// Cancel in the speaking's progress window abandons the open: no track is read.
TEST_F(SpeechTest, CancelWhileSpeakingAbandonsTheOpen) {
    const std::string path = dir + "/cancel.Clipmere";
    std::ofstream(path)
        << "<ClipmereProject Version=\"1.12\"><Tracks><Track Name=\"T\"><Sections>"
           "<Section Name=\"A\" Start=\"0.0\" From=\"0.0\" To=\"1.0\" Type=\"Speech\">"
           "<Text>First</Text><VoiceName>Alpha</VoiceName></Section>"
           "<Section Name=\"B\" Start=\"5.0\" From=\"0.0\" To=\"1.0\" Type=\"Speech\">"
           "<Text>Second</Text><VoiceName>Alpha</VoiceName></Section>"
           "</Sections></Track></Tracks></ClipmereProject>\n";
    FakeEngine::cancel = true;
    ProjectState state;
    EXPECT_FALSE(ReadProject(W(path), state));
    EXPECT_TRUE(state.tracks.empty());
    EXPECT_EQ(FakeEngine::spoken, 1); // the second section is not spoken
    EXPECT_TRUE(host.warnings.empty());
    FakeEngine::cancel = false;
    ASSERT_TRUE(ReadProject(W(path), state));
    ASSERT_EQ(state.tracks.size(), 1u);
    EXPECT_EQ(state.tracks[0]->Sections().size(), 2u);
}

TEST_F(SpeechTest, ElementIsWrittenAndReadBackThroughTheFactory) {
    pugi::xml_document doc;
    SpeechSection a(Element(doc, L"Hello <b>&amp; \u00e9", L"Beta", 0, 3, -2));
    a.SetRange(0, OneSecond);
    ChannelMap routing;
    routing.Connect(0, 5);
    a.SetRouting(routing);
    pugi::xml_document out;
    const pugi::xml_node e =
        WrittenElement(a, out, {{"Type", "Speech"}, {"VoicePitch", "-2"}, {"VoiceRate", "3"}});
    EXPECT_FALSE(e.child("FileName"));
    const auto b = ReadBackAs<SpeechSection>(e);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Text(), L"Hello <b>&amp; \u00e9");
    EXPECT_EQ(b->Engine().VoiceName(), L"Beta");
    EXPECT_EQ(b->Rate(), 3);
    EXPECT_EQ(b->Pitch(), -2);
    EXPECT_EQ(Fake(*b).rate_, 3);
    EXPECT_EQ(Fake(*b).pitch_, -2);
    EXPECT_EQ(Fake(*b).volume_, 100);
    EXPECT_TRUE(b->Routing().Equals(a.Routing()));
}

TEST_F(SpeechTest, UnknownVoiceKeepsTheEngineDefaultsAndTheStoredValues) {
    pugi::xml_document doc;
    SpeechSection s(Element(doc, L"Some words here", L"Gone", 0, 4, 5));
    EXPECT_EQ(s.Engine().VoiceName(), L"Alpha");
    EXPECT_EQ(Fake(s).rate_, 0);
    EXPECT_EQ(Fake(s).pitch_, 0);
    EXPECT_EQ(s.Rate(), 4);
    EXPECT_EQ(s.Pitch(), 5);
}

TEST_F(SpeechTest, CopiesSpeakTheSameWordsWithTheSameVoice) {
    pugi::xml_document doc;
    SpeechSection a(Element(doc, L"Twenty characters!!", L"Beta", 0, 2, 3));
    a.SetColour(0xFF445566);
    const int spoken = FakeEngine::spoken;
    std::unique_ptr<Section> copy = a.Clone();
    auto* b = dynamic_cast<SpeechSection*>(copy.get());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Text(), a.Text());
    EXPECT_EQ(b->Engine().VoiceName(), L"Beta");
    EXPECT_EQ(b->Rate(), 2);
    EXPECT_EQ(b->Pitch(), 3);
    EXPECT_EQ(b->Colour(), 0xFF445566u);
    EXPECT_EQ(b->To(), a.To());
    EXPECT_FALSE(a.Engine().Samples()->pcm.empty());
    EXPECT_EQ(b->Engine().Samples()->pcm, a.Engine().Samples()->pcm);
    EXPECT_EQ(FakeEngine::spoken, spoken); // the copy shares what the original spoke
}

// The dialog's rate and pitch become the nearest whole numbers for either sign (halves
// upwards); the stored values given back unchanged change nothing and record nothing.
TEST_F(SpeechTest, RateAndPitchRoundToTheNearestForBothSigns) {
    Track& track = AddTrack();
    pugi::xml_document doc;
    auto owned = std::make_unique<SpeechSection>(Element(doc, L"Some words", L"Alpha", 0));
    SpeechSection* s = owned.get();
    track.InsertSection(std::move(owned), 0);
    answers = {1, s->Name(), L"Alpha", s->Text(), s->Colour(), 100, 0, 0, s->Routing()};
    const struct {
        double rate, pitch;
        int storedRate, storedPitch;
    } cases[] = {{-4.6, -0.6, -5, -1}, {-4.4, -0.4, -4, 0}, {-10, -25, -10, -25},
                 {4.5, -4.5, 5, -4},   {-5, -5, -5, -5},    {-1, 1, -1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + ", " + std::to_string(c.pitch));
        answers.rate = c.rate;
        answers.pitch = c.pitch;
        s->ShowOptions();
        EXPECT_EQ(s->Rate(), c.storedRate);
        EXPECT_EQ(s->Pitch(), c.storedPitch);
        EXPECT_EQ(Fake(*s).rate_, c.storedRate);
        EXPECT_EQ(Fake(*s).pitch_, c.storedPitch);
        ClearUndo();
        answers.rate = s->Rate();
        answers.pitch = s->Pitch();
        s->ShowOptions();
        EXPECT_FALSE(CanUndo());
        EXPECT_EQ(s->Rate(), c.storedRate);
        EXPECT_EQ(s->Pitch(), c.storedPitch);
    }
}

// Every whole rate and pitch from -10 to 10 as the dialog gives it: written and read back, then
// OK twice with the values unchanged, the element holds the value given each time and no undo
// step is recorded.
TEST_F(SpeechTest, WholeRatesAndPitchesSurviveSavingAndUnchangedSettings) {
    for (int v = -10; v <= 10; ++v) {
        const int rate = v, pitch = v % 2 == 0 ? v : -v; // both signs in both values
        SCOPED_TRACE("rate " + std::to_string(rate) + ", pitch " + std::to_string(pitch));
        Track& track = AddTrack();
        pugi::xml_document doc;
        auto owned = std::make_unique<SpeechSection>(Element(doc, L"Some words", L"Alpha", 0));
        SpeechSection* s = owned.get();
        track.InsertSection(std::move(owned), 0);
        answers = {1,   s->Name(),    L"Alpha",      s->Text(),   s->Colour(),
                   100, double(rate), double(pitch), s->Routing()};
        s->ShowOptions();
        for (int round = 0; round < 3; ++round) {
            pugi::xml_document out;
            const pugi::xml_node e = WrittenElement(*s, out,
                                                    {{"VoicePitch", std::to_string(pitch).c_str()},
                                                     {"VoiceRate", std::to_string(rate).c_str()}});
            auto read = ReadBackAs<SpeechSection>(e);
            ASSERT_NE(read, nullptr);
            s = read.get();
            AddTrack().InsertSection(std::move(read), 0);
            EXPECT_EQ(s->Rate(), rate);
            EXPECT_EQ(s->Pitch(), pitch);
            ClearUndo();
            answers.rate = s->Rate();
            answers.pitch = s->Pitch();
            answers.title = s->Name();
            answers.colour = s->Colour();
            answers.text = s->Text();
            answers.routing = s->Routing();
            s->ShowOptions();
            EXPECT_FALSE(CanUndo());
        }
    }
}

TEST_F(SpeechTest, ChangingOnlyVoiceRateOrPitchSpeaksAgain) {
    Track& track = AddTrack();
    pugi::xml_document doc;
    auto owned = std::make_unique<SpeechSection>(
        Element(doc, L"A text of some length", L"Alpha", 21'000'000));
    SpeechSection* s = owned.get();
    track.InsertSection(std::move(owned), 0);
    answers = {1, s->Name(), L"Alpha", s->Text(), s->Colour(), 100, 0, 0, s->Routing()};
    ClearUndo();
    const int before = FakeEngine::spoken;
    s->ShowOptions();
    EXPECT_FALSE(CanUndo());
    EXPECT_EQ(FakeEngine::spoken, before);

    struct Step {
        const wchar_t* voice;
        double rate, pitch;
        int16_t sample;
    } steps[] = {{L"Beta", 0, 0, 2000}, {L"Beta", 0, 4.4, 2004}, {L"Beta", 5, 4, 2004}};
    for (const Step& step : steps) {
        answers.voice = step.voice;
        answers.rate = step.rate;
        answers.pitch = step.pitch;
        const int count = FakeEngine::spoken;
        s->ShowOptions();
        EXPECT_EQ(FakeEngine::spoken, count + 1);
        ASSERT_FALSE(s->Engine().Samples()->pcm.empty());
        EXPECT_EQ(s->Engine().Samples()->pcm[0], step.sample);
        EXPECT_EQ(TopUndo()->name, L"Speech Settings");
    }
    EXPECT_EQ(s->Rate(), 5);
    EXPECT_EQ(s->Pitch(), 4);
    // Rate 5 speaks 21 characters in 1.4 s.
    EXPECT_EQ(s->To(), 14'000'000);
    // Undoing step by step speaks the earlier settings again.
    PerformUndo();
    EXPECT_EQ(s->Rate(), 0);
    EXPECT_EQ(s->Engine().Samples()->pcm[0], 2004);
    PerformUndo();
    PerformUndo();
    EXPECT_EQ(s->Engine().VoiceName(), L"Alpha");
    EXPECT_TRUE(s->IsDeferred()); // back at what was read: its stored length again
    EXPECT_EQ(s->To(), 21'000'000);
    EXPECT_FALSE(CanUndo());
}

TEST_F(SpeechTest, ColourOnlyIsOneUndoGroupAndUndoKeepsTheOneSecondMinimum) {
    Track& track = AddTrack();
    pugi::xml_document doc;
    auto owned = std::make_unique<SpeechSection>(Element(doc, L"Hi", L"Alpha", OneSecond));
    SpeechSection* s = owned.get();
    track.InsertSection(std::move(owned), 0);
    ASSERT_EQ(s->MediaLength(), OneSecond);
    answers = {1, s->Name(), L"Alpha", s->Text(), 0xFF0000FF, 100, 0, 0, s->Routing()};
    ClearUndo();
    const int before = FakeEngine::spoken;
    s->ShowOptions();
    EXPECT_EQ(FakeEngine::spoken, before); // nothing spoken changed
    EXPECT_EQ(s->Colour(), 0xFF0000FFu);
    ASSERT_TRUE(CanUndo());
    EXPECT_EQ(TopUndo()->name, L"Speech Settings");
    PerformUndo();
    EXPECT_EQ(s->Colour(), 0xFF00FF00u);
    EXPECT_FALSE(CanUndo());
    // The short text restored by redo or undo still lasts one second, and so does its range.
    PerformRedo();
    EXPECT_EQ(s->Colour(), 0xFF0000FFu);
    answers.text = L"A much longer text than before";
    s->ShowOptions();
    EXPECT_EQ(s->To(), 3 * OneSecond);
    PerformUndo();
    EXPECT_EQ(s->Text(), L"Hi");
    EXPECT_EQ(s->MediaLength(), OneSecond);
    EXPECT_EQ(s->To(), OneSecond);
}

TEST_F(SpeechTest, ReadersKeepTheirSamplesWhenTheSectionSpeaksAgain) {
    pugi::xml_document doc;
    SpeechSection s(Element(doc, L"Words", L"Alpha", 0));
    s.SetText(L"The first words spoken");
    const std::weak_ptr<const SpeechSamples> first = s.Engine().Samples();
    const std::vector<int16_t> copy = first.lock()->pcm;
    Bfx::ChainPtr reader = s.CreateReader();
    ASSERT_NE(dynamic_cast<SpeechReader*>(reader.get()), nullptr);
    EXPECT_DOUBLE_EQ(static_cast<double>(reader->Length()), s.Engine().GetDuration());
    s.SetText(L"Other words");
    EXPECT_NE(s.Engine().Samples(), first.lock());
    EXPECT_EQ(first.use_count(), 1); // only the reader holds the old block now
    EXPECT_EQ(first.lock()->pcm, copy);
    reader.reset();
    EXPECT_TRUE(first.expired());
}

TEST_F(SpeechTest, WaveformIsScannedFromTheSpokenSamples) {
    pugi::xml_document doc;
    SpeechSection s(Element(doc, L"Twelve chars", L"Beta", 12'000'000, 0, 7));
    ASSERT_TRUE(s.StartScan());
    s.WaitForScan();
    // 1.2 s of speech in 10 ms blocks; the cache covers the media length.
    EXPECT_EQ(s.ScannedBlocks(), 120);
    const float v = 2007.0f / 32768.0f;
    for (int i = 0; i < s.ScannedBlocks(); ++i) {
        ASSERT_FLOAT_EQ(s.Peaks()[i].max, v);
        ASSERT_FLOAT_EQ(s.Peaks()[i].min, v);
    }
    // Speaking again drops the peaks.
    s.SetText(L"Other");
    EXPECT_EQ(s.Peaks(), nullptr);
}

TEST_F(SpeechTest, EditNewNeedsAVoiceAndOk) {
    FakeEngine::names_.clear();
    {
        SpeechSection s;
        EXPECT_FALSE(s.EditNew());
        ASSERT_EQ(host.errors.size(), 1u);
        EXPECT_EQ(host.errors[0], L"No voices are installed in this computer.");
    }
    FakeEngine::names_ = {L"Alpha", L"Beta"};
    SpeechSection s;
    ChannelMap routing;
    routing.Connect(0, 3);
    answers = {2, L"Said", L"Beta", L"Fifteen chars!!", 0xFF010203, 50, 0, 0, routing};
    EXPECT_FALSE(s.EditNew());
    answers.result = 1;
    EXPECT_TRUE(s.EditNew());
    EXPECT_EQ(s.Name(), L"Said");
    EXPECT_EQ(s.Colour(), 0xFF010203u);
    EXPECT_DOUBLE_EQ(s.Speed(), 0.5);
    EXPECT_TRUE(s.Routing().Equals(routing));
    EXPECT_EQ(s.Engine().VoiceName(), L"Beta");
    EXPECT_EQ(s.From(), 0);
    EXPECT_EQ(s.To(), 15'000'000);
    EXPECT_EQ(s.MediaLength(), 15'000'000);
    answers.text = L"";
    SpeechSection empty;
    EXPECT_FALSE(empty.EditNew()); // nothing spoken
}

// A long text (20 KB of UTF-8, beyond the old 8 KB cut) is read, spoken and saved back whole: a
// project the editor saved opens without a message and saves to the same bytes.
TEST_F(SpeechTest, LongTextsAreKeptWholeAndSaveBackTheSame) {
    // Characters of four bytes keep the fake speech short; markup characters among them.
    std::wstring text;
    while (Text::ToUtf8(text).size() < 20'000)
        text += L"\U0001F600\U0001F4AC\U0001F60A\u00e9<&>\"";
    Track& track = AddTrack();
    pugi::xml_document doc;
    auto owned = std::make_unique<SpeechSection>(Element(doc, text.c_str(), L"Beta", 0, 10));
    const Ticks spoken = owned->MediaLength();
    EXPECT_NEAR(TicksToSeconds(spoken), 0.05 * double(text.size()), 0.001);
    owned->SetRange(0, spoken);
    track.InsertSection(std::move(owned), 0);
    const std::string path = dir + "/long.Clipmere";
    ASSERT_TRUE(WriteProject(W(path)));
    const std::string first = ProjectToText();
    DeleteAllTracks();
    ProjectState state;
    ASSERT_TRUE(ReadProject(W(path), state));
    ASSERT_EQ(state.tracks.size(), 1u);
    auto* read = dynamic_cast<SpeechSection*>(state.tracks[0]->Sections().at(0));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->Text(), text);
    EXPECT_EQ(read->To(), spoken);
    for (auto& t : state.tracks)
        AppendTrack(t.release());
    EXPECT_EQ(ProjectToText(), first);
    EXPECT_TRUE(host.warnings.empty());
}

TEST_F(SpeechTest, ProjectWithOverlayAndSpeechSavesLoadsAndSavesTheSame) {
    Track& track = AddTrack();
    pugi::xml_document doc;
    track.InsertSection(
        std::make_unique<SpeechSection>(Element(doc, L"Words <to> say & more", L"Beta", 0, 2, -3)),
        0);
    track.InsertSection(std::make_unique<OverlaySection>(L"Box", 0, 640, 480), 5 * OneSecond);
    const std::string path = dir + "/both.Clipmere";
    ASSERT_TRUE(WriteProject(W(path)));
    const std::string first = ProjectToText();
    EXPECT_EQ(testsupport::Tool({"xmllint", "--noout", path}), 0);
    DeleteAllTracks();
    ProjectState state;
    ASSERT_TRUE(ReadProject(W(path), state));
    ASSERT_EQ(state.tracks.size(), 1u);
    ASSERT_EQ(state.tracks[0]->Sections().size(), 2u);
    EXPECT_NE(dynamic_cast<SpeechSection*>(state.tracks[0]->Sections()[0]), nullptr);
    EXPECT_NE(dynamic_cast<OverlaySection*>(state.tracks[0]->Sections()[1]), nullptr);
    for (auto& t : state.tracks)
        AppendTrack(t.release());
    EXPECT_EQ(ProjectToText(), first);
    EXPECT_TRUE(host.warnings.empty());
}
