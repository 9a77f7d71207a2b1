/*
 * Covers the undo and redo lists, the kinds of records on them and who owns a section that is off
 * its track. Applying a record yields its inverse, which goes on the opposite list, so undo and
 * redo use the same mechanism. A group is pushed backwards, first its end, then the records, then
 * its beginning, so that the beginning is on top and one step consumes the whole group. Records
 * that hold removed sections free them when destroyed unapplied; once applied, they own nothing.
 * The fixture checks this by counting living sections after teardown.
 */
#include "fakes.h"
#include "project/filesection.h"

namespace {

// Sections that count how many of them are alive, so that ownership faults show as counts
// (and as leaks or double frees under AddressSanitizer).
class Counted : public Section {
public:
    explicit Counted(Ticks length, const wchar_t* name = L"c") : Section(name, length) { ++alive; }
    ~Counted() override { --alive; }
    // One counter serves all tests, so SetUp puts it back to 0.
    static inline int alive = 0;
};

class UndoTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        Counted::alive = 0;
    }
    void TearDown() override {
        // The base teardown has to come first, because it destroys the tracks and records that
        // still own sections; a count taken earlier would include them.
        ModelTest::TearDown();
        EXPECT_EQ(Counted::alive, 0) << "sections leaked";
    }
    // A record that logs its applications.
    struct Logged : Undo {
        // The log is kept by reference and is a local of the test body, so it is gone when
        // teardown destroys the remaining records. That works because Apply alone uses it.
        Logged(std::vector<std::wstring>& log, std::wstring n) : Undo(std::move(n)), log(log) {}
        std::unique_ptr<Undo> Apply() override {
            log.push_back(name);
            applied = true;
            // The prefix shows whether the list has renamed an inverse or kept the name from the
            // constructor.
            return std::make_unique<Logged>(log, L"inverse of " + name);
        }
        std::vector<std::wstring>& log;
    };
};

TEST_F(UndoTest, ScopedGroupsBracketTheirRecordsNamedOrAfterTheNewest) {
    std::vector<std::wstring> log;
    AddUndo(std::make_unique<Logged>(log, L"older"));
    {
        // The group object pushes the end marker now and the beginning marker when the scope
        // closes, so records added in between belong to it.
        UndoGroup group(L"Paste");
        AddUndo(std::make_unique<Logged>(log, L"a"));
        AddUndo(std::make_unique<Logged>(log, L"b"));
    }
    EXPECT_EQ(TopUndo()->kind, Undo::GroupBegin);
    EXPECT_EQ(TopUndo()->name, L"Paste");
    {
        // Without a name the group takes that of its newest record, here Audio.
        UndoGroup group;
        AddUndo(std::make_unique<Logged>(log, L"Audio"));
    }
    EXPECT_EQ(TopUndo()->name, L"Audio");
    // Two steps apply three records, since each step undoes one whole group. The single record
    // below them stays.
    PerformUndo();
    PerformUndo();
    EXPECT_EQ(log, (std::vector<std::wstring>{L"Audio", L"b", L"a"}));
    EXPECT_EQ(TopUndo()->name, L"older");
}

TEST_F(ModelTest, ResetModelLeavesANewProject) {
    Track& t = AddTrack();
    Section* s = MakeSection(10'000'000);
    t.InsertSection(s, 0);
    SelectOnly(s);
    SetSelectedTrack(&t);
    // A lone end marker is enough to make the undo list non-empty before the reset.
    AddUndo(std::make_unique<UndoEnd>());
    Clipboard().sections.push_back(std::make_unique<Section>(L"c", 10'000'000));
    SetCursorRange(5, 9);
    SetModified(true);
    Project().channels = 6;
    ReplacementFolder() = L"/elsewhere/";
    // Remembered to prove at the end that the counter was not 1 already and the reset really
    // changed it.
    const int counter = TrackCounter;
    ResetModel();
    EXPECT_TRUE(TrackList().empty());
    EXPECT_TRUE(TrackRows().empty());
    EXPECT_TRUE(SelectionList().empty());
    EXPECT_EQ(SelectedTrack(), nullptr);
    EXPECT_FALSE(CanUndo());
    EXPECT_TRUE(Clipboard().sections.empty());
    EXPECT_EQ(GetCursorRange().start, 0);
    EXPECT_FALSE(IsModified());
    EXPECT_EQ(Project().channels, 2);
    EXPECT_TRUE(ReplacementFolder().empty());
    EXPECT_EQ(TrackCounter, 1);
    EXPECT_NE(counter, 1);
    EXPECT_EQ(&Model().trackList, &TrackList()); // the accessors are views of the one model
}

TEST_F(UndoTest, SingleRecordKeepsItsCaptionOnBothLists) {
    std::vector<std::wstring> log;
    AddUndo(std::make_unique<Logged>(log, L"Rename"));
    EXPECT_EQ(host.undoCaption, L"Rename");
    PerformUndo();
    EXPECT_EQ(log, (std::vector<std::wstring>{L"Rename"}));
    ASSERT_TRUE(CanRedo());
    // The record named its inverse "inverse of Rename"; undoing replaced that with the record's
    // own name, so the caption stays the same for the user.
    EXPECT_EQ(TopRedo()->name, L"Rename");
    EXPECT_EQ(host.redoCaption, L"Rename");
    EXPECT_EQ(host.undoCaption, L"");
    PerformRedo();
    EXPECT_EQ(TopUndo()->name, L"inverse of Rename"); // redo keeps constructor names
    EXPECT_FALSE(CanRedo());
}

TEST_F(UndoTest, GroupsUndoAndRedoAsOneStepKeepingTheirShape) {
    std::vector<std::wstring> log;
    AddUndo(std::make_unique<Logged>(log, L"older"));
    // The group is built by hand here, in the order that the scoped version follows: end, a, b,
    // beginning.
    PushUndoEnd();
    AddUndo(std::make_unique<Logged>(log, L"a"));
    AddUndo(std::make_unique<Logged>(log, L"b"));
    PushUndoBegin(L"Paste");
    PerformUndo();
    // Undo works from the top of the list, so the newest record is applied first.
    EXPECT_EQ(log, (std::vector<std::wstring>{L"b", L"a"}));
    EXPECT_EQ(TopUndo()->name, L"older");
    EXPECT_EQ(TopRedo()->kind, Undo::GroupBegin);
    EXPECT_EQ(TopRedo()->name, L"Paste");
    EXPECT_EQ(host.redoCaption, L"Paste");
    log.clear();
    // Undo put the inverse of b on the redo list before that of a, so a is on top and the redo
    // runs in the original order.
    PerformRedo();
    // Undo names each inverse after its record.
    EXPECT_EQ(log, (std::vector<std::wstring>{L"a", L"b"}));
    EXPECT_EQ(TopUndo()->kind, Undo::GroupBegin);
    EXPECT_EQ(TopUndo()->name, L"Paste");
    EXPECT_FALSE(CanRedo());
    log.clear();
    PerformUndo(); // the rebuilt group undoes as one step again
    EXPECT_EQ(log.size(), 2u);
    EXPECT_EQ(TopUndo()->name, L"older");
}

TEST_F(UndoTest, NewCommandEmptiesTheRedoList) {
    std::vector<std::wstring> log;
    AddUndo(std::make_unique<Logged>(log, L"x"));
    PerformUndo();
    EXPECT_TRUE(CanRedo());
    // A new command makes the undone steps meaningless, so the redo list is emptied along with its
    // caption.
    AddUndo(std::make_unique<Logged>(log, L"y"));
    EXPECT_FALSE(CanRedo());
    EXPECT_EQ(host.redoCaption, L"");
}

TEST_F(UndoTest, StateRecordsRestoreTheTimelineAndModifiedFollowsTheUndoPosition) {
    Track& t = AddTrack();
    SetCursorRange(Sec, 2 * Sec);
    SetViewRange(0, 50 * Sec);
    SetSelectedTrack(&t);
    SetModified(false);
    Counted* s = new Counted(Sec);
    t.InsertSection(s, 0);
    // The record stores cursor, view and selected track as they are now. The changes further down
    // come after it and are what the undo has to reverse.
    AddUndo(std::make_unique<UndoMute>(s));
    EXPECT_TRUE(IsModified());
    SetCursorRange(7, 7);
    SetViewRange(Sec, 9 * Sec);
    SetSelectedTrack(nullptr);
    PerformUndo();
    // The record flips the mute state and does not store it. The section was never muted here, so
    // undoing turns mute on.
    EXPECT_TRUE(s->Mute());
    EXPECT_EQ(GetCursorRange().start, Sec);
    EXPECT_EQ(GetViewRange().end, 50 * Sec);
    EXPECT_EQ(SelectedTrack(), &t);
    // Back at the position of the last save: unmodified, whatever the record.
    EXPECT_FALSE(IsModified());
    PerformRedo();
    EXPECT_FALSE(s->Mute()); // applied twice: back to the first state
    EXPECT_TRUE(IsModified());
}

TEST_F(UndoTest, MuteOfTheSelection) {
    Track& t = AddTrack();
    Counted* a = new Counted(Sec);
    Counted* b = new Counted(Sec);
    t.InsertSection(a, -1);
    t.InsertSection(b, -1);
    SelectOnly(a);
    AddToSelection(b);
    // A null section stands for the whole selection.
    AddUndo(std::make_unique<UndoMute>(nullptr));
    PerformUndo();
    EXPECT_TRUE(a->Mute());
    EXPECT_TRUE(b->Mute());
}

TEST_F(UndoTest, SectionShiftRecords) {
    Track& t = AddTrack();
    Counted* a = new Counted(5 * Sec);
    Counted* b = new Counted(5 * Sec);
    t.InsertSection(a, 0);
    t.InsertSection(b, 10 * Sec);
    // The command moved the track's sections from 10 s on by +2 s.
    t.ShiftSectionsFrom(10 * Sec, 2 * Sec);
    // The record gets the start and the distance as the command used them. Undoing has to begin at
    // 10 + 2 = 12 s, where b is now.
    AddUndo(std::make_unique<UndoSectionShift>(&t, 10 * Sec, 2 * Sec));
    PerformUndo(); // shifts from 12 s by -2 s
    EXPECT_EQ(b->Start(), 10 * Sec);
    EXPECT_EQ(a->Start(), 0);
    PerformRedo(); // the inverse shifts from 10 s by +2 s
    EXPECT_EQ(b->Start(), 12 * Sec);
    EXPECT_EQ(a->Start(), 0);
}

TEST_F(UndoTest, SimpleMoveSettingsAndValues) {
    Track& t = AddTrack();
    Counted* s = new Counted(10 * Sec);
    t.InsertSection(s, Sec);
    // These records keep the state found when they are made, so each is added before its change.
    AddUndo(std::make_unique<UndoSectionSimpleMove>(s));
    s->SetStart(4 * Sec);
    AddUndo(std::make_unique<UndoSectionSettings>(L"Overlay", s));
    EXPECT_EQ(TopUndo()->name, L"Overlay Settings");
    s->SetName(L"renamed");
    s->SetColour(0xFF0000FF);
    s->SetSpeed(2);
    AddUndo(std::make_unique<UndoValues>(s, &s->Fade()));
    s->Fade().SetPoint(3, 10, 0, 0);
    // Zeroed after the edit, so that the repaint counted below comes from the undo.
    FrameOf(*s)->contentRepaints = 0;
    PerformUndo();
    // Undoing brings back the curve with its single point and a value of 100.
    EXPECT_EQ(s->Fade().Points().size(), 1u);
    EXPECT_EQ(s->Fade().ValueAt(3), 100);
    EXPECT_GT(FrameOf(*s)->contentRepaints, 0);
    PerformUndo();
    EXPECT_EQ(s->Name(), L"c");
    EXPECT_EQ(s->Colour(), DefaultSectionColour);
    EXPECT_EQ(s->Speed(), 1.0);
    PerformUndo();
    EXPECT_EQ(s->Start(), Sec);
    // Three steps bring back all three edits, because each inverse kept the state that its undo
    // replaced.
    PerformRedo();
    PerformRedo();
    PerformRedo();
    EXPECT_EQ(s->Start(), 4 * Sec);
    EXPECT_EQ(s->Name(), L"renamed");
    EXPECT_EQ(s->Fade().ValueAt(3), 10);
}

TEST_F(UndoTest, TrimUndoesPushAndRange) {
    Track& t = AddTrack();
    Counted* a = new Counted(100 * Sec);
    Counted* b = new Counted(10 * Sec);
    t.InsertSection(a, 0);
    // The section has 100 s of material but shows 10 s of it, which leaves room to lengthen it
    // later.
    a->SetRange(0, 10 * Sec);
    t.InsertSection(b, 10 * Sec);
    // A drag lengthens a by 5 s and pushes b.
    PushUndoEnd();
    // The followers are moved first, so that the longer section never overlaps b. The returned 5 s
    // go into ChangeRange, whose records need them to move b back.
    const Ticks push = t.PushSectionsAfter(a, 15 * Sec);
    a->ChangeRange(push, 0, 15 * Sec);
    // Closes the group with the name of its newest record.
    PushUndoBeginNamedAfterTop();
    EXPECT_EQ(TopUndo()->name, L""); // newest record (the fade values) has no name
    EXPECT_EQ(b->Start(), 15 * Sec);
    PerformUndo();
    EXPECT_EQ(a->To(), 10 * Sec);
    EXPECT_EQ(b->Start(), 10 * Sec);
    PerformRedo();
    EXPECT_EQ(a->To(), 15 * Sec);
    EXPECT_EQ(b->Start(), 15 * Sec);
}

// ---- Ownership of detached sections ----

TEST_F(UndoTest, SectionAddAndDeleteOwnership) {
    Track& t = AddTrack();
    Counted* s = new Counted(Sec);
    const Ticks push = t.InsertSection(s, 0);
    // Made after the insertion, because the push is known only then.
    AddUndo(std::make_unique<UndoSectionAdd>(&t, s, push));
    PerformUndo(); // the section leaves; the redo list's UndoSectionDelete holds it
    EXPECT_TRUE(t.Sections().empty());
    EXPECT_EQ(Counted::alive, 1);
    ClearRedo(); // destroyed unapplied: deletes its section
    EXPECT_EQ(Counted::alive, 0);

    Counted* u = new Counted(Sec);
    t.InsertSection(u, 0);
    AddUndo(std::make_unique<UndoSectionAdd>(&t, u, 0));
    PerformUndo();
    PerformRedo(); // applied: the section is the track's again
    EXPECT_EQ(u->OwningTrack(), &t);
    // Emptying both lists must leave the section alone: it is on the track, and the records that
    // once held it have been applied.
    ClearUndo();
    ClearRedo();
    EXPECT_EQ(Counted::alive, 1);
    EXPECT_EQ(t.Sections().size(), 1u);
}

TEST_F(UndoTest, InsertPushIsUndone) {
    Track& t = AddTrack();
    Counted* old = new Counted(10 * Sec);
    t.InsertSection(old, 0);
    Counted* added = new Counted(10 * Sec);
    // The old section moves from 0 to 15 s. Undoing must therefore both remove the new section and
    // shift the old one back by these 15 s.
    const Ticks push = t.InsertSection(added, 5 * Sec);
    AddUndo(std::make_unique<UndoSectionAdd>(&t, added, push));
    PerformUndo();
    EXPECT_EQ(old->Start(), 0);
    PerformRedo();
    EXPECT_EQ(old->Start(), 15 * Sec);
    EXPECT_EQ(added->Start(), 5 * Sec);
}

TEST_F(UndoTest, SelectionDeleteOwnership) {
    Track& t = AddTrack();
    Counted* a = new Counted(Sec);
    Counted* b = new Counted(Sec);
    t.InsertSection(a, 0);
    t.InsertSection(b, 2 * Sec);
    SelectOnly(a);
    AddToSelection(b);
    // The Delete command: record, then take the sections out.
    AddUndo(std::make_unique<UndoSelectionDelete>());
    a->Detach();
    b->Detach();
    SelectOnly(nullptr);
    // Both sections are off the track but alive, since the record now owns them.
    EXPECT_EQ(Counted::alive, 2);
    PerformUndo(); // back on the track, selected again
    EXPECT_EQ(t.Sections().size(), 2u);
    EXPECT_EQ(SelectionList().size(), 2u);
    SelectOnly(a); // the selection changes before Redo
    // Redo works from the sections kept in the record: b goes as well, although a alone is
    // selected.
    PerformRedo(); // deletes exactly a and b again
    EXPECT_TRUE(t.Sections().empty());
    EXPECT_EQ(Counted::alive, 2);
    PerformUndo();
    PerformRedo();
    ClearUndo(); // the UndoSelectionDelete, unapplied, frees both
    EXPECT_EQ(Counted::alive, 0);
    // Freed sections must not stay behind in the selection as dangling pointers.
    EXPECT_TRUE(SelectionList().empty());
}

TEST_F(UndoTest, PasteGroupRestoresAndRedoesThePastedSections) {
    AddTrack();
    Track& second = AddTrack();
    Counted* existing = new Counted(Sec);
    second.InsertSection(existing, 0);
    SelectOnly(existing);
    // The Paste command: UndoEnd, UndoSelection, insert and select, UndoPaste, UndoBegin.
    PushUndoEnd();
    // Keeps the selection from before the paste, so that undoing selects the existing section
    // again.
    AddUndo(std::make_unique<UndoSelection>());
    Counted* pasted = new Counted(Sec, L"pasted");
    second.InsertSection(pasted, 5 * Sec);
    // The pasted sections are selected before the paste record is made, as that record is given no
    // list of its own.
    SelectOnly(pasted);
    AddUndo(std::make_unique<UndoPaste>());
    PushUndoBegin(L"Paste");

    PerformUndo();
    EXPECT_EQ(second.Sections().size(), 1u);
    EXPECT_EQ(SelectionList(), (SectionList{existing}));
    EXPECT_EQ(TopRedo()->name, L"Paste");
    // Off the track, the section still remembers row 1, that of the second track.
    EXPECT_EQ(pasted->GetRow(), 1);

    PerformRedo();
    EXPECT_EQ(pasted->OwningTrack(), &second);
    EXPECT_EQ(pasted->Start(), 5 * Sec);
    EXPECT_EQ(SelectionList(), (SectionList{pasted}));
    EXPECT_EQ(TopUndo()->name, L"Paste");
    EXPECT_EQ(TopUndo()->kind, Undo::GroupBegin);

    PerformUndo();
    ClearRedo(); // the RedoPaste, unapplied, frees the pasted section
    EXPECT_EQ(Counted::alive, 1);
    EXPECT_EQ(SelectionList(), (SectionList{existing}));
}

TEST_F(UndoTest, ClipboardRecordsSwapOwnership) {
    Clipboard().sections.push_back(std::make_unique<Counted>(Sec, L"first"));
    Clipboard().values[0] = 11;
    // Copy: record the old clipboard, then fill it anew.
    AddUndo(std::make_unique<UndoClipboard>());
    // Making the record moved the sections out of the clipboard, so the copy starts with an empty
    // one.
    EXPECT_TRUE(Clipboard().sections.empty());
    Clipboard().sections.push_back(std::make_unique<Counted>(Sec, L"second"));
    Clipboard().values[0] = 22;
    EXPECT_EQ(TopUndo()->name, L"Copy");
    // Undoing exchanges contents: the first set returns to the clipboard and the second waits in
    // the redo record. Both sections therefore stay alive.
    PerformUndo();
    ASSERT_EQ(Clipboard().sections.size(), 1u);
    EXPECT_EQ(Clipboard().sections[0]->Name(), L"first");
    EXPECT_EQ(Clipboard().values[0], 11);
    EXPECT_EQ(TopRedo()->name, L"Copy");
    PerformRedo();
    EXPECT_EQ(Clipboard().sections[0]->Name(), L"second");
    EXPECT_EQ(Counted::alive, 2);
    ClearUndo(); // holds "first"
    EXPECT_EQ(Counted::alive, 1);
    Clipboard().sections.clear();
}

TEST_F(UndoTest, ClearingEverythingWithRecordsOfManyKinds) {
    Track& t = AddTrack();
    for (int i = 0; i < 5; ++i) {
        Counted* s = new Counted(Sec);
        // Each section starts where the one before ends, so nothing is pushed.
        const Ticks push = t.InsertSection(s, i * Sec);
        AddUndo(std::make_unique<UndoSectionAdd>(&t, s, push));
        AddUndo(std::make_unique<UndoMute>(s));
        AddUndo(std::make_unique<UndoValues>(s, &s->Fade()));
    }
    // There are 15 records, three for each section. Eight steps take back all three of the fifth
    // and fourth sections and two of the third, so two sections are held by the redo list and
    // three remain on the track when teardown begins.
    for (int i = 0; i < 8; ++i)
        PerformUndo();
    // Teardown clears the lists and the tracks; the count check runs there.
}

} // namespace
