// The project file: a project saved, loaded and saved again gives the same text and passes
// xmllint; versions, settings repairs, the open section factory, repairs that do not stop the
// load, cancelling, and saving through a temporary file.
#include "audiofixture.h"

#include "project/projectfile.h"
#include "project/projectsettings.h"
#include "project/tests/wholedocument.h"
#include "project/ticks.h"
#include "project/timeline.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>
#include <tuple>

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A section kind of another library, as it would plug in: a plain Section with one attribute.
class NoteSection : public Section {
public:
    explicit NoteSection(pugi::xml_node node) : Section(node) {
        SetMediaLength(To());
        note = ReadAttribute(node, "Note");
        if (note == L"throw") throw Berr::Exception(Berr::Damaged);
    }
    void WriteXmlAttributes(XmlOut& out) const override {
        Section::WriteXmlAttributes(out);
        out.Attribute("Type", "Note");
        out.Attribute("Note", note);
    }
    std::wstring note;
};

class Progress : public LoadProgress {
public:
    void Start(double t) override { total = t; }
    bool SetProgress(double v) override {
        values.push_back(v);
        return cancelAt >= 0 && static_cast<int>(values.size()) > cancelAt;
    }
    double total = -1;
    int cancelAt = -1;
    std::vector<double> values;
};

} // namespace

class ProjectFileTest : public AudioModelTest {
protected:
    void SetUp() override {
        AudioModelTest::SetUp();
        RegisterSectionKind(L"Note", [](pugi::xml_node e) -> std::unique_ptr<Section> {
            return std::make_unique<NoteSection>(e);
        });
    }
    void TearDown() override {
        RegisterSectionKind(L"Note", nullptr);
        AudioModelTest::TearDown();
    }
    // Loads and hands the state's tracks to the track list as the application does.
    bool Load(const std::string& path, LoadProgress* progress = nullptr) {
        ProjectState state;
        const bool ok = ReadProject(W(path), state, progress);
        if (!ok) {
            EXPECT_TRUE(state.tracks.empty());
            return false;
        }
        for (auto& t : state.tracks) {
            AppendTrack(t.release());
            TrackList().back()->row = static_cast<int>(TrackList().size()) - 1;
        }
        SetSelectedTrack(state.selectedTrack);
        for (Section* s : state.selectedSections)
            AddToSelection(s);
        SetCursorRange(state.cursorStart, state.cursorFinish);
        SetViewRange(state.viewStart, state.viewFinish);
        return true;
    }
    // A project file holding the given Settings and Tracks parts.
    std::string Project(const std::string& version, const std::string& body) {
        const std::string path = dir + "/p" + std::to_string(++files_) + ".Clipmere";
        WriteAll(path, "<?xml version=\"1.0\"?>\n<ClipmereProject Version=\"" + version + "\">" +
                           body + "</ClipmereProject>\n");
        return path;
    }
    std::string AudioSectionXml(const std::string& file, const std::string& extra = "",
                                const std::string& to = "1.0000000") {
        return "<Section Name=\"A\" Start=\"0.0000000\" From=\"0.0000000\" To=\"" + to +
               "\" Colour=\"#FF112233\" Speed=\"1.00000000\" Type=\"Audio\" " + extra +
               "><FileName>" + file + "</FileName></Section>";
    }

private:
    int files_ = 0;
};

TEST_F(ProjectFileTest, SaveLoadSaveGivesIdenticalTextThatXmllintAccepts) {
    const std::string a = Sox("a.wav", "-r 44100 -c 2 -b 16", "synth 2 sine 300");
    const std::string b = Sox("b.wav", "-r 22050 -c 1 -b 16", "synth 1.5 sine 300");
    Track& t1 = AddTrack();
    Track& t2 = AddTrack();
    t1.SetName(L"Voice & <music>");
    t2.SetVolume(0.75f);
    t2.SetMute(true);
    auto s1 = std::make_unique<AudioSection>(W(a), L"");
    s1->SetRange(1234567, 15000001);
    s1->SetSpeed(1.25);
    s1->SetColour(0xFF10A0B0);
    s1->Fade().SetVarying(true);
    s1->Fade().SetPoint(0.2, 30, 1, 1);
    s1->Fade().SetPoint(1.1, 90, 0, 1);
    Section* raw1 = s1.get();
    t1.InsertSection(std::move(s1), 3333333);
    auto s2 = std::make_unique<AudioSection>(W(b), L"");
    s2->SetMute(true);
    ChannelMap routing;
    routing.Connect(0, 3);
    s2->SetRouting(routing);
    t1.InsertSection(std::move(s2), 50'000'001);
    pugi::xml_document note;
    pugi::xml_node n = note.append_child("Section");
    SetAttribute(n, "Name", L"N\"ote\"");
    SetAttribute(n, "From", L"0.0000000");
    SetAttribute(n, "To", L"2.5000000");
    SetAttribute(n, "Note", L"héllo wörld");
    t2.InsertSection(std::make_unique<NoteSection>(n), 7);
    SetSelectedTrack(&t2);
    AddToSelection(raw1);
    SetSoloTrack(&t1);
    ::Project().volume = 1.5;
    ::Project().channels = 6;
    ::Project().aspectRatio = 4.0 / 3.0;
    ::Project().imageDuration = 12345678;
    ::Project().aspectCorrection = false;
    ::Project().audioFolder = L"/music/";
    SetCursorRange(10'000'001, 20'000'003);
    SetViewRange(5, 300'000'005);

    const std::string first = dir + "/first.Clipmere";
    ASSERT_TRUE(WriteProject(W(first)));
    EXPECT_FALSE(IsModified());
    int status = -1;
    const std::string lint = ToolOutput({"xmllint", "--noout", first}, &status);
    EXPECT_EQ(status, 0) << lint;

    Reset();
    ASSERT_TRUE(Load(first));
    EXPECT_TRUE(host.warnings.empty());
    EXPECT_TRUE(host.errors.empty());
    ASSERT_EQ(TrackList().size(), 2u);
    EXPECT_EQ(TrackList()[0]->GetName(), L"Voice & <music>");
    ASSERT_EQ(TrackList()[0]->Sections().size(), 2u);
    const Section* back = TrackList()[0]->Sections()[0];
    EXPECT_EQ(back->Start(), 3333333);
    EXPECT_EQ(back->From(), 1234567);
    EXPECT_EQ(back->To(), 15000001);
    EXPECT_TRUE(IsSelected(back));
    EXPECT_EQ(SelectedTrack(), TrackList()[1]);
    EXPECT_EQ(static_cast<NoteSection*>(TrackList()[1]->Sections()[0])->note, L"héllo wörld");
    EXPECT_EQ(GetCursorRange().end, 20'000'003);
    EXPECT_DOUBLE_EQ(::Project().volume, 1.5);
    EXPECT_EQ(::Project().imageDuration, 12345678);

    const std::string second = dir + "/second.Clipmere";
    ASSERT_TRUE(WriteProject(W(second)));
    EXPECT_EQ(ReadAll(first), ReadAll(second));
    // Nothing but the two projects (and the sound files) is left: no temporary files.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        entries += e.path().extension() == ".Clipmere" ? 1 : 0;
    EXPECT_EQ(entries, 2);
}

// A save prints each track and section as soon as it is made instead of building the whole
// document: the text must be the one pugixml prints for the whole document, for a project
// without tracks and for empty, selected and escaped tracks and sections.
TEST_F(ProjectFileTest, SavedTextIsTheWholeDocumentAsPugixmlPrintsIt) {
    EXPECT_EQ(ProjectToText(), WholeProjectDocument()); // no tracks

    const std::string a = Sox("a.wav", "-r 44100 -c 2 -b 16", "synth 1 sine 300");
    Track& empty = AddTrack();
    Track& full = AddTrack();
    AddTrack().SetName(L"last & \"empty\"");
    full.SetName(L"<T\u00e4ck>");
    pugi::xml_document note;
    pugi::xml_node n = note.append_child("Section");
    SetAttribute(n, "To", L"1.0000000");
    SetAttribute(n, "Note", L"a < b & \"c\"\nd");
    full.InsertSection(std::make_unique<NoteSection>(n), 0);
    auto audio = std::make_unique<AudioSection>(W(a), L"");
    Section* selected = audio.get();
    full.InsertSection(std::move(audio), 20'000'000);
    AddToSelection(selected);
    SetSelectedTrack(&empty);
    ::Project().audioFolder = L"/m\u00fcsic & more/";
    const std::string text = ProjectToText();
    EXPECT_EQ(text, WholeProjectDocument());
    EXPECT_NE(text.find("<Sections />"), std::string::npos); // the empty tracks
    const std::string path = dir + "/whole.Clipmere";
    ASSERT_TRUE(WriteProject(W(path)));
    EXPECT_EQ(ReadAll(path), text);
}

TEST_F(ProjectFileTest, Versions) {
    struct Case {
        const char* version;
        bool loads;
        const wchar_t* warning;
    };
    const Case cases[] = {
        {"1.13", false, L"Cannot open newer version (1.13) of project.  Please update Clipmere."},
        {"1.2", false, L"Cannot open newer version (1.2) of project.  Please update Clipmere."},
        {"1.10", true, nullptr},
        {"1.12", true, nullptr},
        {"1.00", true,
         L"The file contains a 1.00 test version project.  Fade graphs and dynamic effect "
         L"settings are not compatible with this version of Clipmere and may have to be manually "
         L"edited."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Reset();
        host.warnings.clear();
        const std::string path =
            Project(c.version, "<Tracks><Track Name=\"T\"><Sections><Section Type=\"Note\" "
                               "From=\"0\" To=\"4.0000000\"/></Sections></Track></Tracks>");
        EXPECT_EQ(Load(path), c.loads);
        if (c.warning) {
            ASSERT_EQ(host.warnings.size(), 1u);
            EXPECT_EQ(host.warnings[0], c.warning);
        } else {
            EXPECT_TRUE(host.warnings.empty());
        }
        if (c.loads) {
            EXPECT_EQ(::Project().version, W(c.version));
        }
    }
    // The 1.00 section was upgraded: full fade at 0 s and 1 s.
    Section* s = TrackList()[0]->Sections()[0];
    EXPECT_DOUBLE_EQ(s->Fade().ValueAt(0.0), 100);
    EXPECT_DOUBLE_EQ(s->Fade().ValueAt(1.0), 100);
}

TEST_F(ProjectFileTest, SettingsAreRepaired) {
    struct Case {
        const char* audio;
        const char* video;
        double volume;
        int channels;
        double aspect;
        Ticks image;
        bool correction;
        bool marked;
    };
    const double wide = 16.0 / 9.0;
    const Case cases[] = {
        {"Volume=\"3.5\" Channels=\"9\"", "ImageDuration=\"0.0000000\"", 1.0, 2, wide, 50'000'000,
         false, false},
        {"Volume=\"-1\" Channels=\"0\"", "AspectRatio=\"0\" AspectCorrection=\"On\"", 1.0, 2, wide,
         50'000'000, true, true},
        {"Volume=\"0.5\" Channels=\"8\"", "AspectRatio=\"-2\" ImageDuration=\"2.5000000\"", 0.5, 8,
         wide, 25'000'000, false, true},
        // Texts that are no finite number read as the default, like every other value.
        {"Volume=\"x\" Channels=\"y\"", "AspectRatio=\"nan\"", 1.0, 2, wide, 50'000'000, false,
         false},
        {"Volume=\"2\" Channels=\"1\"", "AspectRatio=\"1.333333\"", 2.0, 1, 1.333333, 50'000'000,
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.video);
        Reset();
        host.warnings.clear();
        const std::string path = Project("1.12", std::string("<Settings><Audio ") + c.audio +
                                                     "/><Video " + c.video + "/></Settings>");
        ASSERT_TRUE(Load(path));
        EXPECT_DOUBLE_EQ(::Project().volume, c.volume);
        EXPECT_EQ(::Project().channels, c.channels);
        EXPECT_DOUBLE_EQ(::Project().aspectRatio, c.aspect);
        EXPECT_EQ(::Project().imageDuration, c.image);
        EXPECT_EQ(::Project().aspectCorrection, c.correction);
        EXPECT_EQ(host.warnings.size(), c.marked ? 1u : 0u);
    }
}

TEST_F(ProjectFileTest, SectionFactoryIsOpenAndExact) {
    const std::string path =
        Project("1.12", "<Tracks><Track Name=\"T\"><Sections>"
                        "<Section Type=\"audio\" Name=\"lower\"/>"
                        "<Section Type=\"Picture\" Name=\"unknown\"/>"
                        "<Section Name=\"none\"/>"
                        "<Section Type=\"Note\" Name=\"bad\" Note=\"throw\"/>"
                        "<Section Type=\"Note\" Name=\"good\" To=\"1.0000000\" Selected=\"Yes\"/>"
                        "</Sections></Track><Track Name=\"Empty\"/></Tracks>");
    ASSERT_TRUE(Load(path));
    ASSERT_EQ(TrackList().size(), 2u);
    ASSERT_EQ(TrackList()[0]->Sections().size(), 1u);
    EXPECT_EQ(TrackList()[0]->Sections()[0]->Name(), L"good");
    EXPECT_TRUE(IsSelected(TrackList()[0]->Sections()[0]));
    EXPECT_TRUE(TrackList()[1]->Sections().empty());
    // Only the kind that failed to read is reported.
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0], L"Section bad could not be created!  Original file may have been "
                              L"moved or deleted or decoders are missing.");
    EXPECT_TRUE(IsSectionKindRegistered(L"Audio"));
    EXPECT_FALSE(IsSectionKindRegistered(L"audio"));
}

TEST_F(ProjectFileTest, RepairsAreReportedAndDoNotStopTheLoad) {
    const std::string a = Sox("a.wav", "-r 8000 -c 1 -b 16", "synth 1 sine 300");
    const std::string path = Project(
        "1.12", "<Tracks>"
                "<Track Name=\"T1\"><Settings/><Sections>" +
                    AudioSectionXml(a, "", "9.0000000") + AudioSectionXml(a, "Speed=\"40\"") +
                    "</Sections></Track>"
                    "<Track Name=\"T2\"><Sections>" +
                    AudioSectionXml(a) + "</Sections></Track></Tracks>");
    Progress progress;
    ASSERT_TRUE(Load(path, &progress));
    ASSERT_EQ(TrackList().size(), 2u);
    EXPECT_FLOAT_EQ(TrackList()[0]->GetVolume(), 1.0f);
    EXPECT_EQ(TrackList()[0]->Sections().size(), 2u);
    EXPECT_EQ(TrackList()[1]->Sections().size(), 1u);
    EXPECT_EQ(TrackList()[0]->Sections()[0]->To(), OneSecond);
    ASSERT_EQ(host.warnings.size(), 1u);
    EXPECT_EQ(host.warnings[0], L"The following errors occurred in the file:\n"
                                L"File's duration or range is invalid.\n");
    EXPECT_DOUBLE_EQ(progress.total, 2);
    EXPECT_EQ(progress.values, (std::vector<double>{0.5, 1.0, 2.0}));
}

// A file placing sections past the end of the timeline (written before sections were kept on
// it, or by hand) has them moved back, in their order, only as far as it takes to end by it.
// A track holding more than the timeline keeps its earlier sections in their places; what lies
// past the end once they lie end to end is cut (a section wholly past it is left out, also from
// the selection). The load says a value exceeded its limits; saved and read again the project
// is as saved, with nothing said.
TEST_F(ProjectFileTest, SectionsPastTheEndOfTheTimelineAreBroughtBack) {
    auto section = [](const std::string& type, const std::string& name, const std::string& start,
                      const std::string& to, const std::string& extra = "") {
        return "<Section Name=\"" + name + "\" Start=\"" + start + "\" From=\"0.0000000\" To=\"" +
               to + "\" Type=\"" + type + "\" Width=\"64\" Height=\"48\" " + extra + "/>";
    };
    auto track = [](const std::string& sections) {
        return "<Track Name=\"T\"><Sections>" + sections + "</Sections></Track>";
    };
    const Ticks hour = 3600 * OneSecond;
    const std::string path = Project(
        "1.12", "<Tracks>" +
                    // Two overlays past the end, 25 s in all.
                    track(section("Overlay", "O1", "767:59:50.0000000", "20.0000000") +
                          section("Overlay", "O2", "768:00:00.0000000", "5.0000000")) +
                    // One section longer than the timeline (its To read as 768 h; its medium
                    // as long).
                    track(section("Note", "O", "1:00:00.0000000", "800:00:00.0000000")) +
                    // 778 h: the first section stays, the second moves back to it and is cut.
                    track(section("Note", "A", "0.0000000", "10:00:00.0000000") +
                          section("Note", "B", "100:00:00.0000000", "768:00:00.0000000")) +
                    // A whole timeline, then an hour after it that is left out.
                    track(section("Note", "C", "0.0000000", "768:00:00.0000000") +
                          section("Note", "D", "768:00:00.0000000", "1:00:00.0000000",
                                  "Selected=\"Yes\"")) +
                    // An overlay reaching past its 10 h medium is cut to what its medium holds
                    // as it is read: then it ends long before 768 h and keeps its place.
                    track(section("Note", "E", "0.0000000", "10:00:00.0000000") +
                          section("Overlay", "F", "50:00:00.0000000", "768:00:00.0000000")) +
                    "</Tracks>");
    ASSERT_TRUE(Load(path));
    ASSERT_EQ(host.warnings.size(), 1u);
    EXPECT_EQ(host.warnings[0], L"The following errors occurred in the file:\n"
                                L"A value's range exceeded limits.\n");
    ASSERT_EQ(TrackList().size(), 5u);
    const auto& one = TrackList()[0]->Sections();
    ASSERT_EQ(one.size(), 2u);
    EXPECT_EQ(one[0]->Name(), L"O1"); // the file's order
    EXPECT_EQ(one[0]->End(), one[1]->Start());
    EXPECT_EQ(one[1]->End(), TimelineEnd);
    EXPECT_EQ(one[0]->TimelineLength() + one[1]->TimelineLength(), 25 * OneSecond);
    const Section* whole = TrackList()[1]->Sections().front();
    EXPECT_EQ(whole->Start(), 0);
    EXPECT_EQ(whole->End(), TimelineEnd);
    // Each remaining section: name, start, end.
    const struct {
        size_t track;
        std::vector<std::tuple<std::wstring, Ticks, Ticks>> sections;
    } expected[] = {
        {2, {{L"A", 0, 10 * hour}, {L"B", 10 * hour, TimelineEnd}}},
        {3, {{L"C", 0, TimelineEnd}}},
        {4, {{L"E", 0, 10 * hour}, {L"F", 50 * hour, 60 * hour}}},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.track);
        const auto& list = TrackList()[e.track]->Sections();
        ASSERT_EQ(list.size(), e.sections.size());
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i]->Name(), std::get<0>(e.sections[i]));
            EXPECT_EQ(list[i]->Start(), std::get<1>(e.sections[i]));
            EXPECT_EQ(list[i]->End(), std::get<2>(e.sections[i]));
            EXPECT_EQ(list[i]->From(), 0);
        }
    }
    EXPECT_TRUE(SelectionList().empty());

    const std::string loaded = ProjectToText();
    const std::string again = dir + "/again.Clipmere";
    ASSERT_TRUE(WriteProject(W(again)));
    Reset();
    host.warnings.clear();
    ASSERT_TRUE(Load(again));
    EXPECT_TRUE(host.warnings.empty());
    EXPECT_EQ(ProjectToText(), loaded);
}

// Elements nested far deeper than any project nests them load without a stack frame a level:
// what is known is read, the unknown nest is left alone, and an over-long text deep inside is
// still found and cut.
// A track Volume is converted strictly: a text that is not a number fails the whole load with
// the conversion's error (the editor shows it), after tracks that read well, and leaves nothing
// behind. A missing Volume is the default.
TEST_F(ProjectFileTest, TrackVolumeThatIsNoNumberFailsTheLoad) {
    const std::string a = Sox("v.wav", "-r 8000 -c 1 -b 16", "synth 0.5 sine 300");
    for (const char* value : {"loud", "", "nan", "1e999", "0.5x"}) {
        SCOPED_TRACE(value);
        Reset();
        host.warnings.clear();
        const std::string path =
            Project("1.12", "<Tracks><Track Name=\"T1\"><Sections>" + AudioSectionXml(a) +
                                "</Sections></Track><Track Name=\"T2\"><Settings><Buttons "
                                "Solo=\"On\"/><Volume Value=\"" +
                                value + "\"/></Settings><Sections>" + AudioSectionXml(a) +
                                "</Sections></Track></Tracks>");
        ProjectState state;
        try {
            ReadProject(W(path), state);
            ADD_FAILURE() << "the load succeeded";
        } catch (const ConvertError& e) {
            EXPECT_EQ(Berr::Message(e), L"'" + W(value) + L"' is not a valid floating point value");
        }
        EXPECT_TRUE(state.tracks.empty());
        EXPECT_EQ(SoloTrack(), nullptr);
        EXPECT_TRUE(host.warnings.empty());
    }
    Reset();
    ASSERT_TRUE(Load(Project("1.12", "<Tracks><Track Name=\"T\"><Settings><Volume/></Settings>"
                                     "</Track></Tracks>")));
    ASSERT_EQ(TrackList().size(), 1u);
    EXPECT_FLOAT_EQ(TrackList()[0]->GetVolume(), 1.0f);
    EXPECT_TRUE(host.warnings.empty());
}

TEST_F(ProjectFileTest, DeeplyNestedElementsLoad) {
    const std::string a = Sox("a.wav", "-r 8000 -c 1 -b 16", "synth 1 sine 300");
    for (const int depth : {10'000, 100'000, 1'000'000}) {
        SCOPED_TRACE(depth);
        std::string nest;
        nest.reserve(static_cast<size_t>(depth) * 7 + MaxProjectTextBytes);
        for (int i = 0; i < depth; ++i)
            nest += "<x>";
        nest += std::string(MaxProjectTextBytes + 10, 't');
        for (int i = 0; i < depth; ++i)
            nest += "</x>";
        const std::string path =
            Project("1.12", "<Tracks>" + nest + "<Track Name=\"T\"><Sections>" +
                                AudioSectionXml(a) + "</Sections></Track></Tracks>");
        host.warnings.clear();
        ASSERT_TRUE(Load(path));
        // The nest is a track of no sections; the real track follows it.
        ASSERT_EQ(TrackList().size(), 2u);
        EXPECT_EQ(TrackList()[1]->Sections().size(), 1u);
        ASSERT_EQ(host.warnings.size(), 1u);
        EXPECT_NE(host.warnings[0].find(L"A value's range exceeded limits."), std::wstring::npos);
        DeleteAllTracks();
    }
}

TEST_F(ProjectFileTest, CancelStopsTheLoadAndFreesWhatWasRead) {
    const std::string a = Sox("a.wav", "-r 8000 -c 1 -b 16", "synth 1 sine 300");
    const std::string three = "<Tracks><Track Name=\"T\"><Sections>" + AudioSectionXml(a) +
                              AudioSectionXml(a) + AudioSectionXml(a) +
                              "</Sections></Track></Tracks>";
    Progress progress;
    progress.cancelAt = 1;
    EXPECT_FALSE(Load(Project("1.12", three), &progress));
    EXPECT_EQ(progress.values.size(), 2u);
    EXPECT_EQ(::Project().loadErrorFlags & LoadCancelled, LoadCancelled);

    // Cancel in the missing-file question: that section is named as not created, once, and
    // the load stops there (the second missing file is never asked about).
    host.answer = 2;
    const std::string missing =
        "<Tracks><Track Name=\"T\"><Sections>" + AudioSectionXml(dir + "/gone.wav") +
        AudioSectionXml(dir + "/gone2.wav") + AudioSectionXml(a) + "</Sections></Track></Tracks>";
    EXPECT_FALSE(Load(Project("1.12", missing)));
    EXPECT_EQ(host.questions.size(), 1u);
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0].rfind(L"Section ", 0), 0u);
    EXPECT_NE(host.errors[0].find(L" could not be created!"), std::wstring::npos);
    EXPECT_TRUE(host.warnings.empty());
    EXPECT_EQ(::Project().loadErrorFlags & LoadCancelled, LoadCancelled);

    // No: each section is reported and skipped, the load goes on.
    host.errors.clear();
    host.answer = 7;
    ASSERT_TRUE(Load(Project("1.12", missing)));
    EXPECT_EQ(TrackList()[0]->Sections().size(), 1u);
    EXPECT_EQ(host.errors.size(), 2u);
}

TEST_F(ProjectFileTest, UnreadableFiles) {
    const std::string junk = dir + "/junk.Clipmere";
    WriteAll(junk, "not <xml");
    EXPECT_FALSE(Load(junk));
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0],
              L"File cannot be opened or does not contain a project.\njunk.Clipmere");
    const std::string other = dir + "/other.Clipmere";
    WriteAll(other, "<Other/>");
    EXPECT_FALSE(Load(other));
    EXPECT_EQ(host.errors.back(), L"The file does not contain a valid project.");
    EXPECT_FALSE(Load(dir + "/none.Clipmere"));
    EXPECT_EQ(host.errors.size(), 3u);
}

TEST_F(ProjectFileTest, FailedSaveLeavesTheOldFile) {
    AddTrack();
    EXPECT_FALSE(WriteProject(W(dir + "/no/such/folder/p.Clipmere")));
    // A target that cannot be replaced (a folder) stays as it was, with nothing left beside.
    const std::string folder = dir + "/taken.Clipmere";
    std::filesystem::create_directory(folder);
    WriteAll(folder + "/inside", "x");
    SetModified(true);
    EXPECT_FALSE(WriteProject(W(folder)));
    EXPECT_TRUE(IsModified());
    EXPECT_EQ(ReadAll(folder + "/inside"), "x");
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

// The project's time and number readers take a short road for the usual texts: every form,
// usual or not, reads as the general parsers read it.
TEST_F(ProjectFileTest, TimeAndNumberAttributesReadAsTheGeneralParsersRead) {
    const char* texts[] = {"0",
                           "0.0000000",
                           "2.0000000",
                           "2.5",
                           "123456.1234567",
                           "999999999.9999999",
                           "1234567890.5",
                           "0.00000005",
                           "0.000000049",
                           "1.",
                           ".5",
                           "-1.0000000",
                           "1:02.5",
                           "01:02:03.0000001",
                           "1.5/25",
                           "",
                           " 1.0",
                           "1.0 ",
                           "1e3",
                           "x",
                           "0.12345678",
                           "3072000.0000000",
                           "2764800.0000000",
                           "１.０",
                           "42",
                           "$1F",
                           "0x10",
                           "#FF00FF00",
                           "#ff00ff0",
                           "123456789012345678901234567890123456789012345678901234567890"};
    for (const char* text : texts) {
        pugi::xml_document doc;
        pugi::xml_node node = doc.append_child("E");
        node.append_attribute("T") = text;
        node.append_child("C").append_attribute("T") = text;
        node.append_child("Buttons").append_attribute("Mute") = text;
        SCOPED_TRACE(text);
        ::Project().loadErrorFlags = 0;
        const Ticks general = TextToTicks(FromXml(text));
        const Ticks expected = std::clamp<Ticks>(general, 0, TimelineEnd);
        EXPECT_EQ(ReadTimeAttribute(node, "T"), expected);
        EXPECT_EQ(ReadChildTimeAttribute(node, "C", "T"), expected);
        EXPECT_EQ((::Project().loadErrorFlags & LoadValueRepaired) != 0, general != expected);
        const double value = ReadFloatAttribute(node, "T", -7);
        const double wide = TextToFloatDef(FromXml(text), -7);
        EXPECT_TRUE(value == wide || (std::isnan(value) && std::isnan(wide)));
        EXPECT_EQ(ReadChildBoolAttribute(node, "Buttons", "Mute"), TextToBool(FromXml(text)));
        EXPECT_EQ(ReadBoolAttribute(node, "T"), TextToBool(FromXml(text)));
        EXPECT_EQ(ReadIntAttribute(node, "T", -7), TextToIntDef(FromXml(text), -7));
        EXPECT_EQ(ReadColourAttribute(node, "T", 7), TextToColour(FromXml(text), 7));
        node.text().set(text);
        auto number = [](auto read) -> std::optional<double> {
            try {
                return read();
            } catch (const ConvertError&) {
                return std::nullopt;
            }
        };
        EXPECT_EQ(number([&] { return ReadNumberText(node); }),
                  number([&] { return TextToFloat(FromXml(text)); }));
    }
    pugi::xml_document doc;
    pugi::xml_node node = doc.append_child("E");
    for (const char* word : {"On", "yes", "YES", "on", "No", "Off", "Onn", "Ye"}) {
        node.remove_children();
        node.append_child("Buttons").append_attribute("Mute") = word;
        EXPECT_EQ(ReadChildBoolAttribute(node, "Buttons", "Mute"), TextToBool(FromXml(word)))
            << word;
    }
}
