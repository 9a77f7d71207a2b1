// Each edit of project/edits applied headless with its undo and redo, the modified state after
// saves, undos and new steps, the hold every edit takes, and the repaint of effect undo.
#include "editfixture.h"
#include "effects/undo_effects.h"
#include "project/edits/adds.h"
#include "project/edits/hold.h"
#include "project/edits/points.h"
#include "project/edits/settings.h"
#include "project/projectsettings.h"
#include "project/selection.h"
#include "project/track.h"
#include "testsupport/support.h"

#include <functional>

namespace {

std::wstring W(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

// Counts the holds the edits take (and checks they nest and end).
class CountingHold : public Edits::HoldProvider {
public:
    void Enter() override {
        if (depth++ == 0) ++entered;
    }
    void Leave() noexcept override { --depth; }
    int entered = 0, depth = 0;
};

class EditsTest : public EditTest {
protected:
    void SetUp() override {
        EditTest::SetUp();
        Edits::SetHoldProvider(&holds);
        // Two rows: A B on the first, C on the second.
        Track& first = Row();
        Track& second = Row();
        first.InsertSection(Overlay(4, L"A"), 0);
        first.InsertSection(Overlay(4, L"B"), 6 * TicksPerSecond);
        second.InsertSection(Overlay(5, L"C"), 2 * TicksPerSecond);
        a = first.Sections()[0];
        b = first.Sections()[1];
        c = second.Sections()[0];
        SetSelectedTrack(&first);
        ClearUndo();
        SetModified(false);
    }
    void TearDown() override {
        Edits::SetHoldProvider(nullptr);
        EditTest::TearDown();
    }

public:
    Section *a = nullptr, *b = nullptr, *c = nullptr;
    CountingHold holds;
};

struct EditCase {
    const char* name;
    std::function<void(EditsTest&)> select; // recorded before the edit (not part of it)
    std::function<bool(EditsTest&)> edit;
    int steps = 1;            // Cut is Copy and Delete; a dropped effect selects, then adds
    bool changesModel = true; // Copy changes the clipboard only
};

TEST_F(EditsTest, EveryEditIsOneStepThatUndoesAndRedoesExactlyUnderTheHold) {
    const std::vector<EditCase> cases = {
        {"copy", [](EditsTest& t) { SelectOnly(t.a); },
         [](EditsTest&) { return Edits::CopySelection(); }, 1, false},
        {"delete", [](EditsTest& t) { SelectOnly(t.b); },
         [](EditsTest&) { return Edits::DeleteSelection(); }},
        {"cut", [](EditsTest& t) { SelectOnly(t.c); },
         [](EditsTest&) { return Edits::CutSelection(); }, 2},
        {"mute",
         [](EditsTest& t) {
             SelectOnly(t.a);
             AddToSelection(t.c);
         },
         [](EditsTest&) { return Edits::MuteSelection(); }},
        {"split",
         [](EditsTest& t) {
             SelectOnly(t.a);
             AddToSelection(t.c);
         },
         [](EditsTest&) { return Edits::SplitSelection(3 * TicksPerSecond); }},
        {"trim left", [](EditsTest& t) { SelectOnly(t.c); },
         [](EditsTest&) { return Edits::TrimSelection(4 * TicksPerSecond, true); }},
        {"trim right", [](EditsTest& t) { SelectOnly(t.b); },
         [](EditsTest&) { return Edits::TrimSelection(8 * TicksPerSecond, false); }},
        {"move in time", [](EditsTest& t) { SelectOnly(t.b); },
         [](EditsTest&) { return Edits::MoveSelection(5 * TicksPerSecond, 0); }},
        {"move into another", [](EditsTest& t) { SelectOnly(t.c); },
         [](EditsTest&) { return Edits::MoveSelection(3 * TicksPerSecond, -1); }},
        {"move held at the start onto the one there", [](EditsTest& t) { SelectOnly(t.b); },
         // B would start 2 s before 0: it goes to 0 and pushes A, which starts there, 4 s on.
         [](EditsTest& t) {
             return Edits::MoveSelection(-8 * TicksPerSecond, 0) && t.b->Start() == 0 &&
                    t.a->Start() == 4 * TicksPerSecond;
         }},
        {"move several into others",
         [](EditsTest& t) {
             SelectOnly(t.a);
             AddToSelection(t.b);
         },
         [](EditsTest&) { return Edits::MoveSelection(TicksPerSecond, 1); }},
        {"move several past others",
         [](EditsTest& t) {
             SelectOnly(t.b);
             AddToSelection(t.c);
         },
         [](EditsTest&) { return Edits::MoveSelection(-2 * TicksPerSecond, 0); }},
        {"select all", nullptr,
         [](EditsTest&) {
             Edits::SelectSections(Edits::SelectWhat::All, 0);
             return true;
         }},
        {"click", nullptr,
         [](EditsTest& t) {
             Edits::ClickSection(*t.c, false);
             return true;
         }},
        {"band", nullptr,
         [](EditsTest&) {
             Edits::SelectBand(0, 3 * TicksPerSecond, 0, 1, true, false);
             return true;
         }},
        {"trim an edge", nullptr,
         [](EditsTest& t) {
             return Edits::TrimSectionTo(*t.a, TicksPerSecond, 4 * TicksPerSecond);
         }},
        {"delete one", nullptr, [](EditsTest& t) { return Edits::DeleteSection(*t.c); }},
        {"mute one", nullptr,
         [](EditsTest& t) {
             Edits::MuteSection(*t.b);
             return true;
         }},
        {"add a section", nullptr,
         [](EditsTest&) { return Edits::AddSection(*TrackList()[1], Overlay(2), 0) != nullptr; }},
        {"new track", nullptr, [](EditsTest&) { return Edits::NewTrack(1) != nullptr; }},
        {"delete track", nullptr, [](EditsTest&) { return Edits::DeleteTrack(TrackList()[0]); }},
        {"track up", nullptr, [](EditsTest&) { return Edits::MoveTrackUp(TrackList()[1]); }},
        {"track down", nullptr, [](EditsTest&) { return Edits::MoveTrackDown(TrackList()[0]); }},
        {"track to", nullptr,
         [](EditsTest&) { return Edits::MoveTrackTo(TrackList()[0], TrackList()[1]); }},
        {"track mute", nullptr,
         [](EditsTest&) {
             Edits::SetTrackMute(*TrackList()[0], true);
             return true;
         }},
        {"track solo", nullptr,
         [](EditsTest&) {
             Edits::SetTrackSolo(*TrackList()[1], true);
             return true;
         }},
        {"track volume", nullptr,
         [](EditsTest&) {
             Edits::SetTrackVolume(*TrackList()[1], 0.5f);
             return true;
         }},
        {"effect added", nullptr,
         [](EditsTest& t) {
             auto* list = dynamic_cast<Fx::EffectList*>(t.a->Effects());
             return list && Fx::AddEffect(*t.a, *list, list->CreateEffect(L"Tint", 0, 4));
         },
         2},
        {"add media", nullptr,
         [](EditsTest&) {
             // A file of two parts on the second row (its second part makes a row), then a
             // file of one part after it.
             Edits::MediaAdd add;
             add.files.emplace_back();
             add.files.back().push_back(Overlay(3));
             add.files.back().push_back(Overlay(2));
             add.files.emplace_back();
             add.files.back().push_back(Overlay(1));
             add.track = TrackList()[1];
             add.time = 8 * TicksPerSecond;
             add.chain = true;
             add.caption = L"Add Video";
             return Edits::AddMedia(std::move(add)) == 12 * TicksPerSecond &&
                    TrackList().size() == 3 && SelectionList().size() == 3;
         }},
        {"add media at the marker", nullptr,
         [](EditsTest&) {
             SetCursorRange(TicksPerSecond / 2, TicksPerSecond / 2);
             Edits::MediaAdd add;
             add.files.emplace_back();
             add.files.back().push_back(Overlay(1));
             add.files.emplace_back();
             add.files.back().push_back(Overlay(1));
             add.track = TrackList()[1];
             add.caption = L"Add Image";
             // Room at the marker before C for the first; the second goes after C's end.
             Edits::AddMedia(std::move(add));
             const auto& row = TrackList()[1]->Sections();
             return row.size() == 3 && row[0]->Start() == TicksPerSecond / 2 &&
                    row[2]->Start() == 7 * TicksPerSecond;
         }},
        {"add media whose second part failed", nullptr,
         [](EditsTest&) {
             // A video whose sound could not be opened, on the last row: the sound's row is
             // still made and stays empty; the step takes it away again.
             Edits::MediaAdd add;
             add.files.emplace_back();
             add.files.back().push_back(Overlay(3));
             add.files.back().push_back(nullptr);
             add.track = TrackList()[1];
             add.time = 8 * TicksPerSecond;
             add.caption = L"Add Audio";
             return Edits::AddMedia(std::move(add)) == 11 * TicksPerSecond &&
                    TrackList().size() == 3 && TrackList()[2]->Sections().empty() &&
                    SelectionList().size() == 1;
         }},
        {"add media on a new track", nullptr,
         [](EditsTest&) {
             Edits::MediaAdd add;
             add.files.emplace_back();
             add.files.back().push_back(Overlay(1));
             add.time = 0;
             add.caption = L"Drop Files";
             Edits::AddMedia(std::move(add));
             return TrackList().size() == 3 && SelectedTrack() == TrackList()[2];
         }},
        {"add at the end", nullptr,
         [](EditsTest&) {
             Section* s = Edits::AddSectionAtEnd(TrackList()[0], Overlay(2));
             return s && s->Start() == 10 * TicksPerSecond && SelectionList().size() == 1;
         }},
        {"add on a new track", nullptr,
         [](EditsTest&) {
             Section* s = Edits::AddSectionAtEnd(nullptr, Overlay(2));
             return s && s->OwningTrack() == TrackList().back() && TrackList().size() == 3;
         }},
        {"move by", [](EditsTest& t) { SelectOnly(t.b); },
         [](EditsTest&) { return Edits::MoveSelectionBy(TicksPerSecond); }},
        {"space equally",
         [](EditsTest& t) {
             SelectOnly(t.a);
             AddToSelection(t.b);
         },
         [](EditsTest& t) {
             return Edits::SpaceSelection(TicksPerSecond) && t.b->Start() == 5 * TicksPerSecond;
         }},
        {"track settings", nullptr,
         [](EditsTest&) {
             return Edits::SetTrackSettings(*TrackList()[0], L"Voice", 0.5f, false, true);
         },
         2}, // name and volume, then solo and mute
        {"find", nullptr,
         [](EditsTest& t) {
             Edits::SelectFoundSection(*t.c);
             return SelectionList() == SectionList{t.c};
         }},
        {"graph preset", [](EditsTest& t) { SelectOnly(t.a); },
         [](EditsTest& t) {
             return Edits::ApplyGraphPreset({{t.a, &t.a->Fade()}}, 9);
         }},
        {"point edited", nullptr,
         [](EditsTest& t) {
             Param::Parameter& fade = t.b->Fade();
             Edits::EditGraphPoint(t.b, fade, fade.Points().front(), 0.5, 40, Param::CurveLine, 0);
             return true;
         }},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.select) c.select(*this);
        const std::string before = Text();
        const int holdsBefore = holds.entered;
        ASSERT_TRUE(c.edit(*this));
        if (c.changesModel) {
            EXPECT_GT(holds.entered, holdsBefore) << "the edit took no hold";
        }
        EXPECT_EQ(holds.depth, 0);
        EXPECT_EQ(Consistency(), "");
        const std::string after = Text();
        for (int i = 0; i < c.steps; ++i) {
            ASSERT_TRUE(CanUndo());
            PerformUndo();
            EXPECT_EQ(Consistency(), "");
        }
        EXPECT_FALSE(CanUndo()) << "more steps than the command's";
        EXPECT_EQ(Text(), before);
        EXPECT_FALSE(IsModified());
        for (int i = 0; i < c.steps; ++i) {
            PerformRedo();
            EXPECT_EQ(Consistency(), "");
        }
        EXPECT_EQ(Text(), after);
    }
}

TEST_F(EditsTest, PasteMakesTheRowsItNeedsAndUndoTakesThemAway) {
    SelectOnly(a);
    AddToSelection(c);
    ASSERT_TRUE(Edits::CopySelection());
    SetSelectedTrack(TrackList()[1]);
    const std::string before = Text();
    ASSERT_TRUE(Edits::PasteClipboard(20 * TicksPerSecond));
    EXPECT_EQ(TrackList().size(), 3u);
    EXPECT_EQ(TrackList()[2]->Sections().size(), 1u);
    EXPECT_EQ(SelectionList().size(), 2u);
    EXPECT_EQ(Consistency(), "");
    const std::string after = Text();
    PerformUndo();
    EXPECT_EQ(TrackList().size(), 2u);
    EXPECT_EQ(Text(), before);
    EXPECT_EQ(Consistency(), "");
    PerformRedo();
    EXPECT_EQ(Text(), after);
    EXPECT_EQ(Consistency(), "");
}

// A file of two parts (a video and its sound) added with the time left to choose starts at the
// marker when both rows have room there, but never before the end of the row its sound goes
// onto: the two parts start together.
TEST_F(EditsTest, TwoPartsAtTheMarkerStartAfterTheEndOfTheSecondRow) {
    // Rows: A 0..4, B 6..10 and C 2..7, D 12..14; the marker at 10.5 s has room on both.
    TrackList()[1]->InsertSection(Overlay(2, L"D"), 12 * TicksPerSecond);
    struct Case {
        const char* name;
        int parts;
        Ticks start;
    } cases[] = {{"one part takes the marker", 1, 105 * TicksPerSecond / 10},
                 {"two parts start after the second row", 2, 14 * TicksPerSecond}};
    for (const Case& c : cases) {
        SetCursorRange(105 * TicksPerSecond / 10, 105 * TicksPerSecond / 10);
        Edits::MediaAdd add;
        add.files.emplace_back();
        for (int i = 0; i < c.parts; ++i)
            add.files.back().push_back(Overlay(1));
        add.track = TrackList()[0];
        add.caption = L"Add Video";
        EXPECT_EQ(Edits::AddMedia(std::move(add)), c.start + TicksPerSecond) << c.name;
        ASSERT_EQ(SelectionList().size(), size_t(c.parts)) << c.name;
        for (Section* s : SelectionList())
            EXPECT_EQ(s->Start(), c.start) << c.name;
        PerformUndo();
    }
}

// Parts made while they are placed: a video whose sound cannot be opened has its picture on the
// track (and in the selection) when the sound is tried, so the sound's error shows beside it;
// the sound's row is still taken and the whole is one step named as the maker says at the end.
TEST_F(EditsTest, MadePartsArePlacedBeforeTheNextIsMade) {
    struct Maker : Edits::PartMaker {
        size_t Files() const override { return 2; }
        void Begin(size_t index) override {
            file = index;
            left = index == 0 ? 2 : 1;
        }
        bool Pending() const override { return left > 0; }
        std::unique_ptr<Section> Next() override {
            --left;
            if (file == 0 && left == 0) {
                // The picture before it is placed and selected: the error box shows it.
                seen = picture && picture->OwningTrack() == TrackList()[1] && IsSelected(picture) &&
                       TrackList().size() == 2;
                caption = L"Add Audio";
                return nullptr;
            }
            auto part = Overlay(file == 0 ? 3 : 1);
            if (file == 0) picture = part.get();
            return part;
        }
        std::wstring Caption() const override { return caption; }
        size_t file = 0;
        int left = 0;
        Section* picture = nullptr;
        bool seen = false;
        std::wstring caption = L"Add Video";
    } maker;
    const std::string before = Text();
    Edits::MediaAdd add;
    add.maker = &maker;
    add.track = TrackList()[1];
    add.time = 8 * TicksPerSecond;
    add.chain = true;
    EXPECT_EQ(Edits::AddMedia(std::move(add)), 12 * TicksPerSecond);
    EXPECT_TRUE(maker.seen);
    ASSERT_EQ(TrackList().size(), 3u);
    EXPECT_TRUE(TrackList()[2]->Sections().empty());
    EXPECT_EQ(SelectionList().size(), 2u);
    EXPECT_EQ(TopUndo()->name, L"Add Audio");
    EXPECT_EQ(Consistency(), "");
    PerformUndo();
    EXPECT_EQ(Text(), before);
}

TEST_F(EditsTest, NothingToDoChangesNothingAndRecordsNothing) {
    SelectOnly(nullptr);
    EXPECT_FALSE(Edits::CopySelection());
    EXPECT_FALSE(Edits::DeleteSelection());
    EXPECT_FALSE(Edits::MuteSelection());
    EXPECT_FALSE(Edits::MoveSelection(1, 0));
    SelectOnly(a);
    EXPECT_FALSE(Edits::SplitSelection(5 * TicksPerSecond)); // the marker misses the section
    EXPECT_FALSE(Edits::TrimSelection(0, true));
    EXPECT_FALSE(Edits::PasteClipboard(0)); // empty clipboard
    EXPECT_FALSE(Edits::MoveTrackUp(TrackList()[0]));
    EXPECT_FALSE(Edits::MoveTrackDown(TrackList()[1]));
    EXPECT_FALSE(Edits::TrimSectionTo(*a, a->To(), a->From()));
    EXPECT_FALSE(Edits::MoveSelectionBy(0));
    EXPECT_FALSE(Edits::SpaceSelection(TicksPerSecond)); // one section is no run
    EXPECT_FALSE(Edits::SetTrackSettings(*TrackList()[0], TrackList()[0]->GetName(),
                                         TrackList()[0]->GetVolume(), false, false));
    Edits::MediaAdd nothing;
    nothing.files.emplace_back(); // a file that could not be opened
    Edits::AddMedia(std::move(nothing));
    EXPECT_EQ(Edits::AddSectionAtEnd(TrackList()[0], nullptr), nullptr);
    EXPECT_FALSE(Edits::ApplyGraphPreset({}, 0));
    EXPECT_FALSE(Edits::ApplyGraphPreset({{a, &a->Fade()}}, 13));
    Param::Parameter& fade = a->Fade();
    EXPECT_FALSE(Edits::DeleteGraphPoint(a, fade, &fade.Points().front())); // the last point
    Edits::DeleteTrack(TrackList()[0]);
    ClearUndo();
    EXPECT_FALSE(Edits::DeleteTrack(TrackList()[0])); // the last track
    EXPECT_FALSE(CanUndo());
    EXPECT_EQ(Consistency(), "");
}

// The modified state follows the undo position of the last save.
TEST_F(EditsTest, ModifiedExactlyWhenTheUndoPositionLeftTheSavedOne) {
    testsupport::TempDir dir;
    const std::wstring file = W(dir.File("p.Clipmere"));
    EXPECT_FALSE(IsModified());
    Edits::NewTrack(-1);
    EXPECT_TRUE(IsModified());
    ASSERT_TRUE(WriteProject(file));
    EXPECT_FALSE(IsModified());
    // Undo after a save: the project differs from its file again.
    PerformUndo();
    EXPECT_TRUE(IsModified());
    PerformRedo();
    EXPECT_FALSE(IsModified());
    PerformUndo();
    // A save after undos moves the saved position there.
    ASSERT_TRUE(WriteProject(file));
    EXPECT_FALSE(IsModified());
    PerformRedo();
    EXPECT_TRUE(IsModified());
    PerformUndo();
    EXPECT_FALSE(IsModified());
    // The auto-save copy is not a save of the project's file.
    Edits::MuteSection(*a);
    ASSERT_TRUE(WriteProject(W(dir.File("copy.Clipmere")), false));
    EXPECT_TRUE(IsModified());
    PerformUndo();
    EXPECT_FALSE(IsModified());
    // A copy changes the clipboard only.
    SelectOnly(b);
    Edits::CopySelection();
    EXPECT_FALSE(IsModified());
    PerformUndo();
    EXPECT_FALSE(IsModified());
    // A run of volume changes ends at a save: the next change is a step of its own.
    Track& track = *TrackList()[0];
    Edits::SetTrackVolume(track, 0.5f);
    Edits::SetTrackVolume(track, 0.6f);
    ASSERT_TRUE(WriteProject(file));
    Edits::SetTrackVolume(track, 0.7f);
    EXPECT_TRUE(IsModified());
    PerformUndo();
    EXPECT_FALSE(IsModified());
    EXPECT_FLOAT_EQ(track.GetVolume(), 0.6f);
}

// The volume bar's drags and key presses: a run of changes is one step, and a change joins only
// the run's own newest record: not the same step undone and redone, nor a record made after an
// undo (where the freed one was).
TEST_F(EditsTest, AVolumeChangeJoinsOnlyTheRunsOwnNewestStep) {
    Track& track = *TrackList()[0];
    const float start = track.GetVolume();
    Edits::SetTrackVolume(track, 0.5f);
    Edits::SetTrackVolume(track, 0.6f);
    PerformUndo();
    EXPECT_FLOAT_EQ(track.GetVolume(), start);
    EXPECT_FALSE(CanUndo());
    PerformRedo();
    Edits::SetTrackVolume(track, 0.4f);
    PerformUndo();
    EXPECT_FLOAT_EQ(track.GetVolume(), 0.6f) << "the change after Redo joined the redone step";
    Edits::SetTrackVolume(track, 0.3f);
    PerformUndo();
    Edits::SetTrackMute(track, true);
    Edits::SetTrackVolume(track, 0.2f);
    PerformUndo();
    EXPECT_FLOAT_EQ(track.GetVolume(), 0.6f);
    EXPECT_TRUE(track.Mute()) << "the change after Mute joined the mute's step";
    PerformUndo();
    EXPECT_FALSE(track.Mute());
    EXPECT_FLOAT_EQ(track.GetVolume(), 0.6f);
    // Another track's change is a step of its own.
    Edits::SetTrackVolume(track, 0.7f);
    Edits::SetTrackVolume(*TrackList()[1], 0.8f);
    PerformUndo();
    EXPECT_FLOAT_EQ(track.GetVolume(), 0.7f);
    EXPECT_FLOAT_EQ(TrackList()[1]->GetVolume(), start);
}

TEST_F(EditsTest, ANewStepAfterUndosPastTheSaveLeavesTheProjectModifiedUntilSaved) {
    testsupport::TempDir dir;
    const std::wstring file = W(dir.File("p.Clipmere"));
    Edits::MuteSection(*a);
    Edits::MuteSection(*b);
    ASSERT_TRUE(WriteProject(file));
    PerformUndo();
    PerformUndo();
    Edits::MuteSection(*c); // drops the saved position with the redo list
    EXPECT_TRUE(IsModified());
    PerformUndo();
    EXPECT_TRUE(IsModified()) << "no position holds the saved project any more";
    Edits::MuteSection(*a);
    Edits::MuteSection(*b);
    EXPECT_TRUE(IsModified());
    ASSERT_TRUE(WriteProject(file));
    EXPECT_FALSE(IsModified());
    // A change no record holds (the project volume) stays until the next save.
    SetModified(true);
    PerformUndo();
    PerformRedo();
    EXPECT_TRUE(IsModified());
    // A failed save changes nothing.
    EXPECT_FALSE(WriteProject(W(dir.File("missing/folder/p.Clipmere"))));
    EXPECT_TRUE(IsModified());
}

TEST_F(EditsTest, ARecordedTrackRemovedByUndoLeavesTheListAndTheRows) {
    Track* added = Edits::AddTrackOnTheWay(-1);
    EXPECT_EQ(TrackRows().back(), added);
    PerformUndo();
    EXPECT_EQ(std::find(TrackList().begin(), TrackList().end(), added), TrackList().end());
    EXPECT_EQ(std::find(TrackRows().begin(), TrackRows().end(), added), TrackRows().end());
    EXPECT_EQ(Consistency(), "");
    Track* made = Edits::NewTrack(0);
    PerformUndo();
    EXPECT_EQ(std::find(TrackRows().begin(), TrackRows().end(), made), TrackRows().end());
    EXPECT_EQ(Consistency(), "");
}

// Undo and redo of effect lists mark the section for repaint, as editing does.
TEST_F(EditsTest, UndoAndRedoOfEffectListsRepaintTheSection) {
    auto* list = dynamic_cast<Fx::EffectList*>(a->Effects());
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(Fx::AddEffect(*a, *list, list->CreateEffect(L"Tint", 0, 4)));
    auto* frame = FrameOf(*a);
    ASSERT_NE(frame, nullptr);
    for (int i = 0; i < 2; ++i) {
        a->SetDirty(false);
        ChangeFlags = 0;
        const int repaints = frame->contentRepaints;
        if (i == 0)
            PerformUndo();
        else
            PerformRedo();
        EXPECT_GT(frame->contentRepaints, repaints);
        EXPECT_TRUE(a->SetDirty(false)) << "the frame must rebuild its names and graph";
        EXPECT_TRUE(ChangeFlags & ChangeRepaintTracks);
    }
    Fx::EffectList& source = *list;
    SelectOnly(b);
    ASSERT_TRUE(Fx::PasteEffects(true, source, source));
    b->SetDirty(false);
    PerformUndo();
    EXPECT_TRUE(b->SetDirty(false));
}

// A point added to a constant graph by a press and dragged against its neighbour's limit
// undoes and redoes as itself: it comes back beside the neighbour (not onto it), and undoing
// again leaves the graph constant as it was.
TEST_F(EditsTest, AnAddedPointRedoesBesideItsNeighbourAndUndoesToAConstantGraph) {
    Param::Parameter& fade = a->Fade();
    ASSERT_FALSE(fade.Varying());
    const std::string constant = Text();
    // The second point stops at its limit, the tolerance before the first.
    const double presses[2][2] = {{0.2, 0.2}, {0.05, 0.35}};
    for (const auto& [t, to] : presses) {
        const bool varying = fade.Varying();
        Param::Value* p = Edits::AddPointAt(fade, t, 50);
        ASSERT_NE(p, nullptr);
        double lo = 0, hi = 4;
        fade.PointTimeLimits(p, lo, hi);
        Edits::DragPointTo(fade, *p, to, 30, lo, hi, false, false);
        Param::Value v;
        v.time = p->time;
        auto record = std::make_unique<Edits::UndoPointAdd>(a, &fade, v);
        record->varying = varying;
        AddUndo(std::move(record));
    }
    ASSERT_EQ(fade.Points().size(), 3u);
    const std::string edited = Text();
    for (int round = 0; round < 2; ++round) {
        PerformUndo();
        PerformUndo();
        EXPECT_EQ(Text(), constant);
        PerformRedo();
        PerformRedo();
        EXPECT_EQ(Text(), edited);
    }
    EXPECT_EQ(UndoAll(), 2);
    EXPECT_EQ(Text(), constant);
    EXPECT_FALSE(fade.Varying());
}

// The point-edit core writes under the parameter's lock and keeps drags inside their limits.
TEST_F(EditsTest, ThePointCoreKeepsDragsInsideTheirLimits) {
    Param::Parameter& fade = a->Fade();
    fade.SetVarying(true);
    Param::Value* p = Edits::AddPointAt(fade, 1.0, 50);
    ASSERT_NE(p, nullptr);
    Edits::DragPointTo(fade, *p, 9.0, 70, 0.5, 2.0, false, false);
    EXPECT_DOUBLE_EQ(p->time, 2.0);
    EXPECT_DOUBLE_EQ(p->value, 70);
    Edits::DragPointTo(fade, *p, -3.0, 10, 0.5, 2.0, true, true);
    EXPECT_DOUBLE_EQ(p->time, 2.0);
    EXPECT_DOUBLE_EQ(p->value, 70);
    EXPECT_DOUBLE_EQ(fade.ValueAt(2.0), 70);
    EXPECT_TRUE(Edits::RemovePoint(fade, p));
}

} // namespace

namespace {

// A provider as the engine's: the hold nests on the thread, and a reader may be registered.
class ReaderHold : public Edits::HoldProvider {
public:
    void Enter() override { ++depth; }
    void Leave() noexcept override { --depth; }
    bool Unguarded() const noexcept override { return reader && depth == 0; }
    bool ReaderRegistered() const noexcept override { return reader; }
    int depth = 0;
    bool reader = false;
};

std::vector<std::string> faults;

} // namespace

// The checking builds make the rule checked: every mutator of the model, called outside the
// hold while a reader is registered, is a fault named after it, and so is a point handed out
// outside its parameter's lock; the edits are not, and neither are objects outside the model
// or changes with no reader.
TEST_F(EditsTest, AMutatorOutsideTheHoldWhileAReaderIsRegisteredIsAFault) {
    if (!Edits::HoldChecksCompiled()) GTEST_SKIP() << "the checks are compiled out of this build";
    ReaderHold engine;
    Edits::SetHoldProvider(&engine);
    faults.clear();
    const Edits::HoldFaultHandler previous =
        Edits::SetHoldFaultHandler([](const char* what) { faults.emplace_back(what); });
    engine.reader = true;

    Edits::AddSection(*TrackList()[1], Overlay(2), 20 * TicksPerSecond);
    Edits::ClickSection(*a, false);
    SelectOnly(b); // the selection before the move, set outside the edits: one fault
    ASSERT_EQ(faults, std::vector<std::string>{"SelectOnly"});
    faults.clear();
    Edits::MoveSelectionBy(TicksPerSecond);
    Edits::SetTrackSettings(*TrackList()[0], L"Voice", 0.5f, true, false);
    Edits::AddSectionAtEnd(nullptr, Overlay(1));
    PerformUndo();
    Edits::AddPointAt(a->Fade(), 0.5, 10);
    Edits::ApplyGraphPreset({{b, &b->Fade()}}, 12);
    // A new project's values come back inside the hold; the path and the folders stay.
    Places().projectPath = L"/tmp/kept.clipmere";
    Edits::ChangeProjectValues({4.0 / 3.0, 6, TicksPerSecond, false});
    Edits::ResetProjectValues();
    EXPECT_EQ(Project().aspectRatio, 16.0 / 9.0);
    EXPECT_EQ(Project().channels, 2);
    EXPECT_TRUE(Project().aspectCorrection);
    EXPECT_EQ(Project().projectPath, L"/tmp/kept.clipmere");
    Places().projectPath.clear();
    EXPECT_TRUE(faults.empty()) << faults.front();

    const std::vector<std::pair<std::string, std::function<void()>>> direct = {
        {"Track::InsertSection",
         [] { TrackList()[0]->InsertSection(Overlay(1), 40 * TicksPerSecond); }},
        {"Track::RemoveSection",
         [this] {
             TrackList()[1]->RemoveSection(c);
             delete c;
             c = nullptr;
         }},
        {"Track::ShiftSectionsFrom", [] { TrackList()[0]->ShiftSectionsFrom(0, TicksPerSecond); }},
        {"Section::SetStart", [this] { a->SetStart(a->Start() + 1); }},
        {"Section::SetRange", [this] { b->SetRange(b->From(), b->To() - 1); }},
        {"Section::SetMute", [this] { a->SetMute(!a->Mute()); }},
        {"Track::SetName", [] { TrackList()[0]->SetName(L"Other"); }},
        {"Track::SetVolume", [] { TrackList()[0]->SetVolume(0.25f); }},
        {"Track::SetMute", [] { TrackList()[0]->SetMute(!TrackList()[0]->Mute()); }},
        {"SetSoloTrack", [] { SetSoloTrack(TrackList()[1]); }},
        {"SelectOnly", [this] { SelectOnly(a); }},
        {"AddToSelection", [this] { AddToSelection(b); }},
        {"RemoveFromSelection", [this] { RemoveFromSelection(b); }},
        {"Section::SetSpeed", [this] { a->SetSpeed(a->Speed() * 2); }},
        {"Section::SetMediaLength", [this] { a->SetMediaLength(a->MediaLength() + 1); }},
        {"Section::AttachToTrack", [this] { a->AttachToTrack(*a->OwningTrack(), a->Start()); }},
        {"Track::PushSectionsAfter",
         [] {
             for (Track* t : TrackList())
                 if (t->Sections().size() > 1) {
                     t->PushSectionsAfter(t->Sections().front(), TimelineEnd / 2);
                     return;
                 }
         }},
        {"SetSelection", [this] { SetSelection({a}); }},
        {"InsertIntoTrackList", [] { AppendTrack(new Track()); }},
        {"RemoveFromTrackList",
         [] {
             Track* last = TrackList().back();
             RemoveFromTrackList(last);
             delete last;
         }},
        {"Project().aspectRatio",
         [] {
             const double was = Project().aspectRatio;
             Project().aspectRatio = was * 2;
             Project().aspectRatio = was;
         }},
        {"Project().channels",
         [] {
             const int was = Project().channels;
             Project().channels = was + 1;
             Project().channels = was;
         }},
        // A point handed out to be written outside the parameter's lock.
        {"Param::Parameter::AddPoint", [this] { a->Fade().AddPoint(1.5)->value = 20; }},
    };
    for (const auto& [name, call] : direct) {
        // The first fault names the mutator called (a shift moves sections, each a fault too).
        faults.clear();
        call();
        ASSERT_FALSE(faults.empty()) << name;
        EXPECT_EQ(faults.front(), name);
    }
    // A section of no track and a track out of the list are no part of the model.
    faults.clear();
    {
        auto loose = Overlay(1);
        loose->SetStart(5);
        Track spare;
        spare.InsertSection(std::move(loose), 0);
    }
    // Without a reader nothing races.
    engine.reader = false;
    a->SetStart(a->Start() + 1);
    SelectOnly(nullptr);
    EXPECT_TRUE(faults.empty());

    Edits::SetHoldFaultHandler(previous);
    Edits::SetHoldProvider(&holds);
}
