/*
 * Covers tracks and the sections on them: inserting, pushing, shifting and removing, the search
 * for a free gap, the headers, XML and deletion. A track keeps its sections in order of start and
 * without overlap, and an insertion makes room by moving later sections and returning how far.
 * Changes show up in ChangeFlags, which the tests zero after their setup. The headers mirror name,
 * volume, mute, solo and selection, so many tests change the track and then look at its header.
 */
#include "fakes.h"

namespace {

using TrackTest = ModelTest;

TEST_F(TrackTest, NewTracksAreNumberedAndHeaded) {
    Track& a = AddTrack();
    Track& b = AddTrack();
    EXPECT_EQ(a.GetName(), L"Track 1");
    EXPECT_EQ(b.GetName(), L"Track 2");
    EXPECT_EQ(HeaderOf(a)->title, L"Track 1");
    EXPECT_TRUE(HeaderOf(a)->vertical); // 120 px rows
    EXPECT_EQ(a.GetVolume(), 1.0f);
    EXPECT_FALSE(a.Mute());
    EXPECT_EQ(TrackHeaderWidth, 150.0f);
}

TEST_F(TrackTest, InsertInsideASectionPushesItToTheNewEnd) {
    Track& t = AddTrack();
    Section* old = MakeSection(10 * Sec, L"old");
    EXPECT_EQ(t.InsertSection(old, 0), 0);
    ChangeFlags = 0;
    Section* added = MakeSection(10 * Sec, L"new");
    // The old section covers 0 to 10 s and the new one 5 to 15 s. The old one is not split but
    // moves as a whole to 15 s, a push of 15 s, and now comes second in the list.
    EXPECT_EQ(t.InsertSection(added, 5 * Sec), 15 * Sec);
    ASSERT_EQ(t.Sections().size(), 2u);
    EXPECT_EQ(t.Sections()[0], added);
    EXPECT_EQ(added->Start(), 5 * Sec);
    EXPECT_EQ(old->Start(), 15 * Sec);
    // The view span flag belongs to the track's end, which went from 10 s to 25 s.
    EXPECT_EQ(ChangeFlags.load(), ChangeSelection | ChangeViewSpan);
    EXPECT_EQ(t.GetEnd(), 25 * Sec);
}

TEST_F(TrackTest, InsertCases) {
    struct Case {
        const char* what;
        Ticks existingStart, insertAt, insertLength;
        Ticks push, newStart;
        uint32_t flags;
    };
    // The existing section is 10 s long in each case. In the last one the new section would end at
    // 25 s while the existing one starts at 20 s, so the push is 5 s. When the new end equals the
    // next start nothing moves.
    const Case cases[] = {
        {"after the last section appends", 0, 20 * Sec, 5 * Sec, 0, 20 * Sec, ChangeSelection},
        {"negative start appends at the end", 0, -1, 5 * Sec, 0, 10 * Sec,
         ChangeSelection | ChangeViewSpan},
        {"in a gap that holds it moves nothing", 20 * Sec, 5 * Sec, 5 * Sec, 0, 5 * Sec,
         ChangeSelection},
        {"touching the next section moves nothing", 20 * Sec, 10 * Sec, 10 * Sec, 0, 10 * Sec,
         ChangeSelection},
        {"overlapping the next start pushes", 20 * Sec, 15 * Sec, 10 * Sec, 5 * Sec, 15 * Sec,
         ChangeSelection | ChangeViewSpan},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Track& t = AddTrack();
        Section* existing = MakeSection(10 * Sec);
        t.InsertSection(existing, c.existingStart);
        // Drops the flags of the first insertion, so that those of the second are seen alone.
        ChangeFlags = 0;
        Section* s = MakeSection(c.insertLength);
        EXPECT_EQ(t.InsertSection(s, c.insertAt), c.push);
        EXPECT_EQ(s->Start(), c.newStart);
        EXPECT_EQ(ChangeFlags.load(), c.flags);
        // Neighbours may touch but not overlap, whichever way the section was placed.
        for (size_t i = 1; i < t.Sections().size(); ++i)
            EXPECT_LE(t.Sections()[i - 1]->End(), t.Sections()[i]->Start());
    }
}

TEST_F(TrackTest, NegativeStartOnEmptyTrackPlacesAtZero) {
    Track& t = AddTrack();
    Section* s = MakeSection(Sec);
    // A negative start means the end of the track, which is 0 as long as it has no sections.
    t.InsertSection(s, -1);
    EXPECT_EQ(s->Start(), 0);
    EXPECT_EQ(s->OwningTrack(), &t);
    EXPECT_NE(FrameOf(*s), nullptr);
    EXPECT_EQ(FrameOf(*s)->header, t.Header());
}

TEST_F(TrackTest, RemoveSetsViewSpanOnlyWhenTheEndMoves) {
    Track& t = AddTrack();
    Section* a = MakeSection(Sec);
    Section* b = MakeSection(Sec);
    Section* c = MakeSection(Sec);
    t.InsertSection(a, -1);
    t.InsertSection(b, -1);
    t.InsertSection(c, -1);
    ChangeFlags = 0;
    // b lies in the middle, so the track still ends at 3 s and no flag is raised. Removing the
    // last section, c, does move the end.
    b->Detach();
    EXPECT_EQ(ChangeFlags.load(), 0u);
    EXPECT_EQ(t.GetEnd(), 3 * Sec);
    // A detached section still knows the row it came from, but its frame is gone.
    EXPECT_EQ(b->GetRow(), t.row);
    EXPECT_EQ(b->Frame(), nullptr);
    // Detach hands the section to the caller, who has to delete it or give it to another owner.
    delete b;
    c->Detach();
    EXPECT_EQ(ChangeFlags.load(), uint32_t{ChangeViewSpan});
    delete c;
}

TEST_F(TrackTest, ShiftAndPush) {
    Track& t = AddTrack();
    Section* a = MakeSection(10 * Sec);
    Section* b = MakeSection(10 * Sec);
    Section* c = MakeSection(10 * Sec);
    t.InsertSection(a, 0);
    t.InsertSection(b, 10 * Sec);
    t.InsertSection(c, 25 * Sec);
    EXPECT_EQ(t.PushSectionsAfter(a, 10 * Sec), 0); // next starts at the time
    // b starts at 10 s and has to start at 12 s at the earliest. The same 2 s are added to all
    // sections after a, so the gap between b and c stays.
    EXPECT_EQ(t.PushSectionsAfter(a, 12 * Sec), 2 * Sec);
    EXPECT_EQ(b->Start(), 12 * Sec);
    EXPECT_EQ(c->Start(), 27 * Sec);
    EXPECT_EQ(t.PushSectionsAfter(c, 100 * Sec), 0); // none follows
    // Sections are chosen by their end, not their start: b covers 12 to 22 s and moves although it
    // begins before 15 s, while a ends at 10 s and stays.
    t.ShiftSectionsFrom(15 * Sec, -2 * Sec);         // b ends after 15 s
    EXPECT_EQ(a->Start(), 0);
    EXPECT_EQ(b->Start(), 10 * Sec);
    EXPECT_EQ(c->Start(), 25 * Sec);
    // The comparison is strict: a ends exactly at 10 s and does not count.
    EXPECT_EQ(t.SectionEndingAfter(10 * Sec), b);
    EXPECT_EQ(t.SectionEndingAfter(35 * Sec), nullptr);
    // With no match the index is the size of the list, so it must be checked before it is used.
    // The pointer version above returns null.
    EXPECT_EQ(t.FindFirstEndingAfter(35 * Sec), t.Sections().size());
}

TEST_F(TrackTest, ProjectEndIsTheLatestTrackEnd) {
    EXPECT_EQ(GetProjectEnd(), 0);
    AddTrack().InsertSection(MakeSection(3 * Sec), 0);
    AddTrack().InsertSection(MakeSection(2 * Sec), 5 * Sec);
    AddTrack();
    EXPECT_EQ(GetProjectEnd(), 7 * Sec);
}

TEST_F(TrackTest, FreeGap) {
    // The results are offsets to the block's present place, not positions. The block at 4 to 6 s
    // can go 4 s back before it reaches 0.
    Track& empty = AddTrack();
    Ticks low, high;
    // The block's end stays on the timeline.
    FindFreeGap(empty, 4 * Sec, 6 * Sec, low, high);
    EXPECT_EQ(low, -4 * Sec);
    EXPECT_EQ(high, TimelineEnd - 6 * Sec);

    Track& t = AddTrack();
    Section* a = MakeSection(10 * Sec);
    Section* b = MakeSection(10 * Sec);
    t.InsertSection(a, 0);
    t.InsertSection(b, 20 * Sec);
    // A 4 s block at 12..16 s already fits in the gap 10..20 s: offsets -2 s .. +4 s.
    FindFreeGap(t, 12 * Sec, 16 * Sec, low, high);
    EXPECT_EQ(low, -2 * Sec);
    EXPECT_EQ(high, 4 * Sec);
    // A 12 s block fits no gap: only after the last section.
    FindFreeGap(t, 0, 12 * Sec, low, high);
    // The block starts at 0, so the offset equals the end of the last section, 30 s.
    EXPECT_EQ(low, 30 * Sec);
    EXPECT_EQ(high, TimelineEnd - 12 * Sec);
    // A block at 31 s is nearer to the space after the end than to the gap 10..20 s.
    FindFreeGap(t, 31 * Sec, 32 * Sec, low, high);
    EXPECT_EQ(low, -1 * Sec);
    EXPECT_EQ(high, TimelineEnd - 32 * Sec);
    // Selected sections are no obstacle: all selected = an empty track.
    AddToSelection(a);
    AddToSelection(b);
    FindFreeGap(t, 4 * Sec, 6 * Sec, low, high);
    EXPECT_EQ(low, -4 * Sec);
    EXPECT_EQ(high, TimelineEnd - 6 * Sec);
}

// Near the end of the timeline the space after the last section ends with it: a block too
// long for that space leaves the choice to the gaps before, however near it lies.
TEST_F(TrackTest, FreeGapNearTheEndOfTheTimeline) {
    Track& t = AddTrack();
    t.InsertSection(MakeSection(10 * Sec), 0);
    Section* last = MakeSection(10 * Sec);
    // The track now has a long gap from 10 s to the start of this section and 2 s of space behind
    // it.
    t.InsertSection(last, TimelineEnd - 12 * Sec); // the space after it is 2 s
    const Ticks lastStart = last->Start();
    // The first block is 4 s long, so it must go back into the long gap and both offsets are
    // negative. The second is 2 s long and starts 1 s too early, which leaves a single offset of 1
    // s. The third has one second to spare, so its range runs from 1 s to 2 s.
    const struct {
        const char* what;
        Ticks a, b, low, high;
    } cases[] = {
        {"a 4 s block over the last section's end goes before it", TimelineEnd - 5 * Sec,
         TimelineEnd - Sec, 10 * Sec - (TimelineEnd - 5 * Sec), lastStart - (TimelineEnd - Sec)},
        {"a 2 s block fills the space after it exactly", TimelineEnd - 3 * Sec, TimelineEnd - Sec,
         Sec, Sec},
        {"a 1 s block may go anywhere in that space", TimelineEnd - 3 * Sec, TimelineEnd - 2 * Sec,
         Sec, 2 * Sec},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ticks low = 0, high = 0;
        FindFreeGap(t, c.a, c.b, low, high);
        EXPECT_EQ(low, c.low);
        EXPECT_EQ(high, c.high);
        EXPECT_LE(c.b + high, TimelineEnd);
    }
    // A track with no gap that holds the block gives an empty range.
    Track& full = AddTrack();
    full.InsertSection(MakeSection(TimelineEnd - Sec), 0);
    Ticks low = 0, high = 0;
    FindFreeGap(full, TimelineEnd - 3 * Sec, TimelineEnd - Sec, low, high);
    EXPECT_GT(low, high);
}

TEST_F(TrackTest, HeightSwitchReplacesHeadersKeepingNameGlowAndSections) {
    // The header's form depends on the height: 35 px gives the horizontal one, 50 px the vertical
    // one. Crossing that limit builds a new header object, so everything the old one showed has to
    // be carried over.
    TrackHeight = 35;
    Track& t = AddTrack();
    EXPECT_FALSE(HeaderOf(t)->vertical);
    Section* s = MakeSection(Sec);
    t.InsertSection(s, 0);
    SetSelectedTrack(&t);
    t.SetMute(true);
    // Kept for comparing addresses; it must not be followed once the height has changed.
    const TrackHeader* before = t.Header();
    ChangeFlags = 0;
    SetTrackHeight(50);
    ASSERT_NE(t.Header(), before);
    EXPECT_TRUE(HeaderOf(t)->vertical);
    EXPECT_EQ(HeaderOf(t)->title, L"Track 1");
    EXPECT_TRUE(HeaderOf(t)->selected);
    EXPECT_TRUE(HeaderOf(t)->mute);
    // Each frame points to its track's header and must be redirected, or it would refer to the
    // replaced one.
    EXPECT_EQ(FrameOf(*s)->header, t.Header());
    EXPECT_EQ(t.height, 50.0f);
    EXPECT_TRUE(ChangeFlags.load() & ChangeHeaderWidth); // 200 px -> 150 px
    // 50 -> 80 keeps the vertical header.
    const TrackHeader* vertical = t.Header();
    SetTrackHeight(80);
    EXPECT_EQ(t.Header(), vertical);
}

TEST_F(TrackTest, SoloAndSelectionButtons) {
    Track& a = AddTrack();
    Track& b = AddTrack();
    SetSoloTrack(&a);
    EXPECT_TRUE(HeaderOf(a)->solo);
    // Just one track can be solo, so choosing b also releases the button on a.
    SetSoloTrack(&b);
    EXPECT_FALSE(HeaderOf(a)->solo);
    EXPECT_TRUE(HeaderOf(b)->solo);
    ChangeFlags = 0;
    SetSelectedTrack(&a);
    EXPECT_TRUE(HeaderOf(a)->selected);
    EXPECT_EQ(ChangeFlags.load(), uint32_t{ChangeSelection});
    ChangeFlags = 0;
    SetSelectedTrack(&a);
    EXPECT_EQ(ChangeFlags.load(), 0u);
    a.SetVolume(0.5f);
    // The header shows the volume in percent, the track stores it as a factor.
    EXPECT_EQ(HeaderOf(a)->volume, 50.0f);
    const int refreshes = HeaderOf(a)->titleRefreshes;
    // The name is the same as before, so the title must not be redrawn.
    a.SetName(L"Track 1");
    EXPECT_EQ(HeaderOf(a)->titleRefreshes, refreshes);
    a.SetName(L"Drums");
    EXPECT_EQ(HeaderOf(a)->title, L"Drums");
    EXPECT_EQ(HeaderOf(a)->titleRefreshes, refreshes + 1);
}

TEST_F(TrackTest, XmlRoundTrip) {
    Track& t = AddTrack();
    t.SetName(L"Vocals \u00e9");
    t.SetVolume(0.75f);
    t.SetMute(true);
    t.InsertSection(MakeSection(3 * Sec), Sec);
    SetSoloTrack(&t);
    pugi::xml_document doc;
    pugi::xml_node node = doc.append_child("Track");
    t.WriteXml(node);
    // The length is the end of the track, 1 s of empty space plus the 3 s section, written with
    // all seven decimals.
    EXPECT_STREQ(node.attribute("Length").value(), "4.0000000");
    EXPECT_STREQ(node.attribute("Sections").value(), "1");
    EXPECT_STREQ(node.child("Settings").child("Volume").attribute("Value").value(), "0.7500");
    EXPECT_STREQ(node.child("Settings").child("Buttons").attribute("Solo").value(), "On");

    // Clears the solo track, so that the check below proves that loading the node set it again.
    SetSoloTrack(nullptr);
    // Loading brings its own name and must not use up a number meant for the next new track.
    const int counter = TrackCounter;
    auto loaded = std::make_unique<Track>(node);
    EXPECT_EQ(TrackCounter, counter); // no default name used
    EXPECT_EQ(loaded->GetName(), L"Vocals \u00e9");
    EXPECT_EQ(loaded->GetVolume(), 0.75f);
    EXPECT_EQ(SoloTrack(), loaded.get());
    EXPECT_FALSE(loaded->Mute()); // solo clears mute
    EXPECT_EQ(HeaderOf(*loaded)->volume, 75.0f);
}

TEST_F(TrackTest, BadVolumeRaisesAndLeavesNoSoloTrack) {
    pugi::xml_document doc;
    doc.load_string(R"(<Track Name="x"><Settings><Buttons Mute="Off" Solo="On"/>)"
                    R"(<Volume Value="loud"/></Settings></Track>)");
    // The text switches solo on before the bad volume is met. When a constructor throws, the
    // destructor of that object does not run, so the global solo pointer must not be left aimed at
    // the failed track.
    EXPECT_THROW(Track t(doc.child("Track")), ConvertError);
    EXPECT_EQ(SoloTrack(), nullptr);
}

TEST_F(TrackTest, DeletingATrackDeletesItsSectionsAndForgetsIt) {
    Track& t = AddTrack();
    Section* s = MakeSection(Sec);
    t.InsertSection(s, 0);
    SelectOnly(s);
    SetSoloTrack(&t);
    SetSelectedTrack(&t);
    // Taking the track out of the list does not delete it, hence the separate delete. After both
    // steps no global pointer or selection may still refer to the track or its section.
    RemoveFromTrackList(&t);
    delete &t;
    EXPECT_TRUE(SelectionList().empty());
    EXPECT_EQ(SoloTrack(), nullptr);
    EXPECT_EQ(SelectedTrack(), nullptr);
}

} // namespace
