// Project settings, value texts and the small model helpers.
#include "fakes.h"
#include "project/channelmap.h"

#include <algorithm>
#include <atomic>
#include <clocale>
#include <thread>

namespace {

// Only the words yes and on count as true, in any mix of case tried here. The number 1, True, a
// longer word and a cut-off one all read as false, so a new true word has to be added to the
// reader itself.
TEST(ValueTexts, Bools) {
    for (const wchar_t* t : {L"YES", L"on", L"On", L"yes"})
        EXPECT_TRUE(TextToBool(t)) << t;
    for (const wchar_t* t : {L"1", L"True", L"", L"Yess", L"o"})
        EXPECT_FALSE(TextToBool(t)) << t;
    EXPECT_EQ(BoolToOnOff(true), L"On");
    EXPECT_EQ(BoolToYesNo(false), L"No");
}

// The default of 7 is no valid result of any row, so a 7 in the table means that the text was
// refused as a whole.
TEST(ValueTexts, Integers) {
    struct Case {
        const wchar_t* text;
        int expected;
    };
    // A dollar sign or 0x starts hexadecimal, so $10 gives 16. Hexadecimal fills all 32 bits, so
    // $FFFFFFFF wraps to -1, while decimal 2147483648, one above the largest int, is refused.
    // Blanks around a number are skipped, but a fraction or a second sign is not cut off: it
    // refuses the text.
    const Case cases[] = {{L"$10", 16},
                          {L"x", 7},
                          {L"42", 42},
                          {L" -5 ", -5},
                          {L"0x1F", 31},
                          {L"2147483648", 7},
                          {L"-2147483648", INT32_MIN},
                          {L"$FFFFFFFF", -1},
                          {L"", 7},
                          {L"1.5", 7},
                          {L"--1", 7}};
    for (const auto& c : cases)
        EXPECT_EQ(TextToIntDef(c.text, 7), c.expected) << c.text;
    EXPECT_EQ(IntToText(-12), L"-12");
}

TEST(ValueTexts, FloatsIgnoreTheLocale) {
    // Qt sets the process locale from the environment; a decimal comma must never appear.
    const char* old = std::setlocale(LC_ALL, nullptr);
    // The string that setlocale returns may be overwritten by the next call to it, so the name is
    // copied before the locale is changed.
    const std::string saved = old ? old : "C";
    // German writes 2,5, so a formatter or parser that followed the locale would fail the checks
    // below.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    // A negative count of decimals stands for six, so -3 prints the same width as 6 would.
    EXPECT_EQ(FloatToText(1.0, -3), L"1.000000");
    EXPECT_EQ(FloatToText(2.5, 4), L"2.5000");
    EXPECT_EQ(FloatToText(-80, 6), L"-80.000000");
    EXPECT_EQ(TextToFloatDef(L"0.5", 9), 0.5);
    // The comma refuses the whole text. Stopping at it would give 0 instead of the default 9.
    EXPECT_EQ(TextToFloatDef(L"0,5", 9), 9);
    // The C parsers would take nan and inf as numbers; here they are refused like an overflowing
    // exponent, an empty text or a word. The two readers must agree on what is bad: one returns
    // the default, the other throws.
    for (const wchar_t* bad : {L"nan", L"inf", L"-inf", L"1e999", L"", L"abc"}) {
        EXPECT_EQ(TextToFloatDef(bad, 9), 9) << bad;
        EXPECT_THROW((void)TextToFloat(bad), ConvertError) << bad;
    }
    double d = 0;
    int i = 0;
    // The result counts the fields filled, as with sscanf, and %lf needs a pointer to double.
    EXPECT_EQ(ScanText(L"1.25 x 7", L"%lf x %d", &d, &i), 2);
    EXPECT_EQ(d, 1.25);
    EXPECT_EQ(i, 7);
    // An empty text gives 0 fields, where plain sscanf would return EOF, which is negative.
    EXPECT_EQ(ScanText(L"", L"%d", &i), 0);
    // The locale belongs to the whole process, so later tests would inherit the German one without
    // this.
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(ValueTexts, Colours) {
    EXPECT_EQ(ColourToText(0xFF00FF00), L"#FF00FF00");
    // Eight digits are printed in capitals with leading zeros kept, since the reader refuses short
    // texts.
    EXPECT_EQ(ColourToText(0x0000000A), L"#0000000A");
    EXPECT_EQ(TextToColour(L"#FF00FF00", 5), 0xFF00FF00u);
    EXPECT_EQ(TextToColour(L"$80abcdef", 5), 0x80ABCDEFu); // any first character
    // A single wrong digit, here the G, gives the default for the whole colour and not a partly
    // read value.
    EXPECT_EQ(TextToColour(L"#FF00FG00", 5), 5u);
    EXPECT_EQ(TextToColour(L"red", 5), 5u);
    EXPECT_EQ(TextToColour(L"", 5), 5u);
    EXPECT_EQ(TextToColour(L"#12345678AB", 5), 0x12345678u); // the eight after the first
}

TEST(ValueTexts, XmlReaders) {
    pugi::xml_document doc;
    doc.load_string(R"(<R At="1:30" F="2.5" Bad="x"><C A="Yes" T="0.5">text</C></R>)");
    pugi::xml_node r = doc.child("R");
    EXPECT_EQ(ReadChildText(r, "C"), L"text");
    EXPECT_EQ(ReadChildText(r, "Missing"), L"");
    EXPECT_EQ(ReadChildAttribute(r, "C", "T"), L"0.5");
    EXPECT_EQ(ReadChildAttribute(r, "Missing", "T"), L"");
    EXPECT_TRUE(ReadChildBoolAttribute(r, "C", "A"));
    EXPECT_FALSE(ReadChildBoolAttribute(r, "C", "Missing"));
    // Times count 10,000,000 ticks to the second: 1:30 is 90 seconds, so 900,000,000, and 0.5
    // below gives 5,000,000. An unreadable time gives 0 without an error.
    EXPECT_EQ(ReadTimeAttribute(r, "At"), 900'000'000);
    EXPECT_EQ(ReadTimeAttribute(r, "Bad"), 0);
    EXPECT_EQ(ReadChildTimeAttribute(r, "C", "T"), 5'000'000);
    EXPECT_EQ(ReadFloatAttribute(r, "F", 1), 2.5);
    EXPECT_EQ(ReadFloatAttribute(r, "Bad", 1), 1);
    EXPECT_TRUE(FindChildNode(r, "C"));
    EXPECT_FALSE(FindChildNode(r, "D"));
}

TEST(ProjectSettingsTest, ResetAndPictureSizes) {
    // These values differ from the defaults, so the checks after the reset show which fields it
    // writes and which it leaves alone.
    Project().channels = 6;
    Project().version = L"1.00";
    Project().audioFolder = L"/music";
    ResetProjectSettings();
    EXPECT_EQ(Project().channels, 2);
    EXPECT_EQ(Project().version, L"1.12");
    EXPECT_EQ(Project().audioFolder, L"/music"); // folders stay
    // Fifty million ticks are five seconds.
    EXPECT_EQ(Project().imageDuration, 50'000'000);
    EXPECT_EQ(WidthForHeight(1080), 1920);
    EXPECT_EQ(HeightForWidth(1920), 1080);
    // At 16:9 a height of 1 gives a width of about 1.78, which must come out as 2 and not be cut
    // to 1.
    EXPECT_EQ(WidthForHeight(1), 2);
    EXPECT_STREQ(ProjectWords[0], "Any");
    // The words are found by position, so one inserted before this index would shift the later
    // ones.
    EXPECT_STREQ(ProjectWords[7], "ClipmereProject");
    EXPECT_STREQ(ProjectWords[ProjectWordCount - 1], "No");
}

TEST(ChannelMapTest, ConnectFindDisconnect) {
    ChannelMap m;
    m.Clear();
    // Connect returns -1 when it adds a pair, and the index of the existing pair when there is
    // nothing to add. A repeated call therefore leaves the count at 1.
    EXPECT_EQ(m.Connect(0, 1), -1);
    EXPECT_EQ(m.Connect(0, 1), 0);
    EXPECT_EQ(m.count, 1);
    m.Connect(1, 1);
    m.Connect(2, 0);
    // Removing slot 0 moves the later pairs down by one and keeps their order, so (2, 0) is found
    // at index 1 afterwards.
    EXPECT_GE(m.Disconnect(0, 1), 0);
    EXPECT_EQ(m.count, 2);
    EXPECT_EQ(m.pairs[0].input, 1);
    EXPECT_EQ(m.pairs[1].input, 2);
    EXPECT_EQ(m.pairs[2].input, 2); // the stale slot keeps the old last pair
    EXPECT_EQ(m.Disconnect(7, 7), -1);
    EXPECT_EQ(m.Find(2, 0), 1);
    EXPECT_EQ(m.Find(0, 1), -1);
}

TEST(ChannelMapTest, FullMapAndEquality) {
    ChannelMap a, b;
    a.Clear();
    b.Clear();
    for (int i = 0; i < 64; ++i) {
        a.Connect(i, i % 8);
        b.Connect(i, i % 8);
    }
    EXPECT_TRUE(a.Equals(b));
    const ChannelMap before = a;
    // With all 64 slots taken, Connect returns 64, which is no valid index, and leaves the map as
    // it was.
    EXPECT_EQ(a.Connect(100, 0), 64);
    EXPECT_TRUE(a.Equals(before));
    // Equals also looks at slots past the count, so both maps start from Clear to have the same
    // contents there.
    ChannelMap c, fresh;
    c.Clear();
    fresh.Clear();
    c.Connect(3, 4);
    c.Disconnect(3, 4);
    EXPECT_FALSE(c.Equals(fresh)); // the stale slot differs: the routing counts as changed
}

TEST(ChannelMapTest, BitHelpers) {
    // The argument is the number of low bits to set: 2 gives binary 11, which is 3. Zero and
    // negative counts give an empty mask.
    EXPECT_EQ(LowBitMask(2), 3);
    EXPECT_EQ(LowBitMask(8), 255);
    EXPECT_EQ(LowBitMask(0), 0);
    EXPECT_EQ(LowBitMask(-3), 0);
    EXPECT_EQ(CountBits(0x3F), 6);
    EXPECT_EQ(CountBits(0xFFFFFFFF), 32);
}

using SelectionTest = ModelTest;

TEST_F(SelectionTest, FlagsAndOrder) {
    Section a(L"a", Sec), b(L"b", Sec);
    SelectOnly(nullptr);
    EXPECT_TRUE(SelectionList().empty());
    EXPECT_EQ(ChangeFlags.load(), uint32_t{ChangeSelection});
    ChangeFlags = 0;
    AddToSelection(&b);
    AddToSelection(&a);
    // Cleared again so that the next check sees only what the repeated add does: it must raise no
    // flag and leave no second entry.
    ChangeFlags = 0;
    AddToSelection(&b);
    EXPECT_EQ(ChangeFlags.load(), 0u);
    EXPECT_EQ(SelectionList(), (SectionList{&b, &a}));
    RemoveFromSelection(&b);
    EXPECT_EQ(ChangeFlags.load(), uint32_t{ChangeSelection});
    EXPECT_FALSE(IsSelected(&b));
    ChangeFlags = 0;
    RemoveFromSelection(&b);
    EXPECT_EQ(ChangeFlags.load(), 0u);
    SelectOnly(&b);
    EXPECT_EQ(SelectionList(), (SectionList{&b}));
    SelectOnly(nullptr);
}

// SelectionList hands out the list itself, so it can be changed without AddToSelection or
// RemoveFromSelection. IsSelected has to agree with it after each such step.
TEST_F(SelectionTest, EveryWayOfChangingALargeSelectionIsSeenByIsSelected) {
    std::vector<std::unique_ptr<Section>> all;
    for (int i = 0; i < 100; ++i)
        all.push_back(std::make_unique<Section>(L"s", Sec));
    // Asked first, then compared with the list (taking the list is itself a change).
    auto matchesList = [&](const char* step) {
        std::vector<int> asked;
        for (const auto& s : all)
            asked.push_back(s && IsSelected(s.get()));
        const SectionList& list = SelectionList();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i]) {
                // Entries are empty once their section is deleted; they are skipped here but keep
                // their place in asked, so the indexes still match.
                EXPECT_EQ(asked[i] != 0,
                          std::find(list.begin(), list.end(), all[i].get()) != list.end())
                    << step << ", section " << i;
            }
    };
    for (int i = 0; i < 80; ++i)
        AddToSelection(all[i].get());
    matchesList("added one by one past the set's threshold");
    RemoveFromSelection(all[10].get());
    matchesList("one removed");
    // The length stays at 79, so a check that compared only sizes would miss this change.
    SelectionList()[5] = all[90].get();
    matchesList("one replaced in place");
    SelectionList().pop_back();
    matchesList("the last dropped");
    SectionList some;
    for (int i = 40; i < 100; ++i)
        some.push_back(all[i].get());
    SelectionList() = some;
    matchesList("the list assigned");
    all[50].reset();
    matchesList("a selected section deleted");
    SelectOnly(all[1].get());
    matchesList("one selected alone");
    for (int i = 0; i < 60; ++i)
        AddToSelection(all[i].get());
    matchesList("added again");

    // Reader threads ask at the same time while the list stands still.
    SelectionList() = some;
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    // Nothing asks between the assignment and the start of the threads, so the first question
    // after a change comes from the readers themselves.
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            for (int i = 0; i < 100; ++i)
                if (all[i] && IsSelected(all[i].get()) != (i >= 40)) ++wrong;
        });
    // The joins come before the count is read and before the selection is cleared, because the
    // list must not change while readers use it.
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(wrong.load(), 0);
    SelectOnly(nullptr);
}

// Deleted sections leave the selection: IsSelected denies them at once (before the list is
// taken again), the list keeps the others in their order, new sections (which may reuse the
// memory) are not selected, and deleting and undoing the rest works on the purged list.
TEST_F(SelectionTest, DeletedSectionsLeaveALargeSelection) {
    // Each case picks sections by index. In the fourth-named pattern of counts, "some selected
    // deleted" selects 0 to 59 and deletes the 27 multiples of 3, 20 of them selected, so 40 stay
    // selected.
    const struct {
        const char* what;
        bool (*selected)(int);
        bool (*deleted)(int);
    } cases[] = {
        {"one selected deleted", [](int) { return true; }, [](int i) { return i == 7; }},
        {"every selected deleted", [](int i) { return i % 2 == 0; },
         [](int i) { return i % 2 == 0; }},
        {"some selected deleted", [](int i) { return i < 60; }, [](int i) { return i % 3 == 0; }},
        {"only unselected deleted", [](int i) { return i < 40; }, [](int i) { return i >= 40; }},
        {"the whole track deleted", [](int) { return true; }, [](int) { return true; }},
    };
    constexpr int kCount = 80;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        Track& track = AddTrack();
        std::vector<Section*> all;
        for (int i = 0; i < kCount; ++i) {
            all.push_back(MakeSection(Sec));
            track.InsertSection(all.back(), i * Sec);
        }
        SelectOnly(nullptr);
        SectionList expected;
        for (int i = kCount - 1; i >= 0; --i) // selected in an order unlike the track's
            if (c.selected(i)) AddToSelection(all[size_t(i)]);
        for (int i = kCount - 1; i >= 0; --i)
            if (c.selected(i) && !c.deleted(i)) expected.push_back(all[size_t(i)]);
        std::vector<const Section*> gone;
        // Sections 0, 79 and 40 are all deleted only in the last case, which therefore removes the
        // track as one piece.
        if (c.deleted(0) && c.deleted(kCount - 1) && c.deleted(kCount / 2)) {
            gone.assign(all.begin(), all.end());
            // The track leaves the list first, so the list never holds a pointer to a deleted
            // track.
            RemoveFromTrackList(&track);
            delete &track;
        } else {
            for (int i = 0; i < kCount; ++i)
                if (c.deleted(i)) {
                    gone.push_back(all[size_t(i)]);
                    delete all[size_t(i)];
                }
        }
        // These pointers are stale, so IsSelected may compare their addresses but must not read
        // through them.
        for (const Section* s : gone)
            EXPECT_FALSE(IsSelected(s));
        // The new sections are all kept alive, so each has an address of its own and more of the
        // freed ones can come up again.
        std::vector<std::unique_ptr<Section>> fresh;
        for (size_t i = 0; i < gone.size(); ++i) {
            fresh.push_back(std::make_unique<Section>(L"new", Sec));
            EXPECT_FALSE(IsSelected(fresh.back().get()));
        }
        EXPECT_EQ(SelectionList(), expected);
        for (const Section* s : expected)
            EXPECT_TRUE(IsSelected(s));
        // Nothing stays selected when every selected section or the whole track was deleted. In
        // the latter case the track reference is dead, so the code below must not be reached.
        if (expected.empty()) continue;
        // The rest deleted as the Delete command does (record, then take them out), undone and
        // redone.
        AddUndo(std::make_unique<UndoSelectionDelete>());
        // The loop runs over a copy, so it stays valid whatever Detach does to the live list.
        for (Section* s : SectionList(SelectionList()))
            s->Detach();
        // Emptied before the undo, so the selection checked next can only have come from the undo
        // step.
        SelectOnly(nullptr);
        PerformUndo();
        EXPECT_EQ(SelectionList(), expected);
        EXPECT_EQ(track.Sections().size(), size_t(kCount) - gone.size());
        PerformRedo();
        EXPECT_TRUE(SelectionList().empty());
        // With "some selected deleted", 80 less 27 leaves 53 after the undo, and less the 40
        // selected leaves 13 after the redo.
        EXPECT_EQ(track.Sections().size(), size_t(kCount) - gone.size() - expected.size());
    }
}

TEST_F(SelectionTest, RangeOverTracks) {
    // Both start at 1 to show that an empty selection writes zeros and does not just leave the
    // arguments alone.
    Ticks start = 1, end = 1;
    GetSelectionRange(start, end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 0);
    Section* a = MakeSection(10 * Sec);
    Section* b = MakeSection(3 * Sec);
    AddTrack().InsertSection(a, 10 * Sec);
    AddTrack().InsertSection(b, 5 * Sec);
    AddToSelection(a);
    AddToSelection(b);
    // The first section covers 10 to 20 seconds and the second 5 to 8, so the start comes from one
    // track and the end from the other.
    GetSelectionRange(start, end);
    EXPECT_EQ(start, 5 * Sec);
    EXPECT_EQ(end, 20 * Sec);
}

} // namespace
