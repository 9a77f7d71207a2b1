/*
 * Checks the in-memory metadata store: items are found or made by key, texts convert between wide,
 * UTF-8 and ANSI forms, and cue and picture lists keep their own copies of what they are given.
 * Get returns a base item that the tests cast to the type belonging to the key, so the kinds
 * checked first are what the later casts rest on. A scripted host with a fixed answer and a log of
 * its questions is checked at the end.
 */
#include "audiofile/plugin/memmetadata.h"

#include <gtest/gtest.h>

TEST(MemoryMetadata, KeysMakeTheirKindOfItem) {
    Bap::MemoryMetadata m;
    // The second argument decides about creation: 0 only looks and gives null for a missing item,
    // 1 makes it, and from then on 0 finds it too.
    EXPECT_EQ(m.Get(Bap::MetaKey::CueList, 0), nullptr);
    ASSERT_NE(m.Get(Bap::MetaKey::CueList, 1), nullptr);
    EXPECT_EQ(m.Get(Bap::MetaKey::CueList, 0)->Kind(), Bap::MetadataKind::CueList);
    EXPECT_EQ(m.Get(Bap::MetaKey::PictureList, 1)->Kind(), Bap::MetadataKind::PictureList);
    EXPECT_EQ(m.Get(Bap::MetaKey::Padding, 1)->Kind(), Bap::MetadataKind::Padding);
    EXPECT_EQ(m.Get(Bap::MetaKey::Title, 1)->Kind(), Bap::MetadataKind::Text);
    EXPECT_EQ(m.Keys().size(), 4u);
    EXPECT_EQ(m.GetText(Bap::MetaKey::CueList), nullptr); // not a text
}

TEST(MemoryMetadata, TextsConvertBothWays) {
    Bap::MemoryMetadata m;
    EXPECT_EQ(m.GetText(Bap::MetaKey::Album), nullptr);
    m.SetText(Bap::MetaKey::Album, L"Caf\u00e9");
    EXPECT_STREQ(m.GetText(Bap::MetaKey::Album), L"Caf\u00e9");
    auto* text = static_cast<Bap::MetadataText*>(m.Get(Bap::MetaKey::Album, 0));
    EXPECT_STREQ(text->Narrow(Bap::EncodingUtf8), "Caf\xC3\xA9");
    EXPECT_STREQ(text->Narrow(Bap::EncodingAnsi), "Caf\xE9");
    // Byte 0x80 is the euro sign in Windows-1252 but a control code in Latin-1, so this input
    // tells the two apart.
    text->SetNarrow("\x80 5", Bap::EncodingAnsi);
    EXPECT_STREQ(text->Text(), L"\u20ac 5");
    Bbase::Owned<Bap::MetadataText> conv(m.NewText(Bap::MetaKey::Text));
    conv->SetNarrow("\xE2\x82\xAC", Bap::EncodingUtf8);
    EXPECT_STREQ(conv->Text(), L"\u20ac");
}

TEST(MemoryMetadata, CuesAndPicturesAreCopied) {
    Bap::MemoryMetadata m;
    auto* cues = static_cast<Bap::MetadataCueList*>(m.Get(Bap::MetaKey::CueList, 1));
    {
        std::wstring name = L"Intro";
        // The name's buffer dies with this block, so the check below holds only if Add copied the
        // text. The null text reads back as an empty string.
        EXPECT_TRUE(cues->Add({1.5, name.c_str(), nullptr}));
    }
    EXPECT_TRUE(cues->AddNarrow("Vers\xC3\xA9", "note", 3.0, Bap::EncodingUtf8));
    cues->SetTime(1, 2.5);
    ASSERT_EQ(cues->count, 2);
    EXPECT_STREQ(cues->Cue(0)->name, L"Intro");
    EXPECT_STREQ(cues->Cue(0)->text, L"");
    EXPECT_STREQ(cues->Cue(1)->name, L"Vers\u00e9");
    EXPECT_EQ(cues->Cue(1)->time, 2.5);
    EXPECT_EQ(cues->Cue(2), nullptr);

    auto* pics = static_cast<Bap::MetadataPictureList*>(m.Get(Bap::MetaKey::PictureList, 1));
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G'};
    EXPECT_TRUE(pics->Add({L"image/png", L"cover", 3, 4, png.data()}));
    // Overwriting the source after Add shows that the list holds its own bytes.
    png.assign(4, 0);
    ASSERT_EQ(pics->count, 1);
    EXPECT_EQ(pics->Picture(0)->data[1], 'P');
    EXPECT_EQ(pics->Picture(0)->type, 3);
    EXPECT_EQ(pics->Picture(-1), nullptr);
}

TEST(MemoryMetadata, RawValuesAreAddedUnderTheirKey) {
    Bap::MemoryMetadata m;
    Bap::MetadataRaw* raw = m.NewRaw(Bap::MetaKey::Raw, 10);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->size, 10);
    raw->data[9] = 7;
    EXPECT_TRUE(m.Add(L"BXRaw_ID3Unknown0", raw));
    auto* back = static_cast<Bap::MetadataRaw*>(m.Get(L"BXRaw_ID3Unknown0", 0));
    EXPECT_EQ(back->data[9], 7);
    EXPECT_FALSE(m.Add(nullptr, m.NewRaw(Bap::MetaKey::Raw, 1))); // released, not leaked
}

TEST(ScriptedHost, RecordsQuestions) {
    Bap::ScriptedHost host(Bap::AskStop);
    EXPECT_EQ(Bap::AskHost(&host, Bap::Question::NoFactChunk), Bap::AskStop);
    ASSERT_EQ(host.questions.size(), 1u);
    EXPECT_EQ(host.questions[0], Bap::Question::NoFactChunk);
}
