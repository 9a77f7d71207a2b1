#include "audiofile/plugin/bap.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

// A one- or two-channel format with a fixed rate. Its setters return 0 on success and 18, the
// value of Berr::NotSupported, on refusal; a refused channel count leaves the old one in place.
class TestFormat : public Bap::Format {
public:
    explicit TestFormat(int channels) : channels_(channels) {}
    int SetChannels(int c) override { return c == 1 || c == 2 ? (channels_ = c, 0) : 18; }
    int SetRate(int) override { return 18; }
    int Channels() const override { return channels_; }
    int Rate() const override { return 44100; }
    int BitsPerSecond() const override { return 0; }
    bool Equals(const Bap::Format* o) const override {
        // Names are compared as pointers, which works here because Name returns the same literal
        // for every TestFormat. The null test has to come first, since the later terms call
        // through o.
        return o && o->Name() == Name() && o->Channels() == channels_;
    }
    // The caller owns the new object; the tests hand it to Bbase::Owned.
    Bap::Format* Clone() const override { return new TestFormat(*this); }
    const wchar_t* Name() const override { return L"Test"; }
    const wchar_t* Description() const override { return L"Test format"; }
    const wchar_t* Extension() const override { return L"tst"; }

private:
    int channels_;
};

// Does no audio work: it overrides just enough to be created, so what the tests read from it, such
// as Flags or the reserved slots, comes from Bap::AudioFile.
class TestFile : public Bap::AudioFile {
public:
    const wchar_t* Name() const override { return L"Test"; }
    int Open(const wchar_t*, intptr_t) override { return 2; }
    int Read(float*, int) override { return 0; }
    int Seek(int64_t) override { return 0; }
    int CloseRead() override { return 0; }
    int Create(const wchar_t*, const Bap::Format*) override { return 1; }
    int Write(const float*, int) override { return 0; }
    int CloseWrite() override { return 0; }
    int64_t Length() const override { return 0; }
    Bap::FormatList* NewFormatList() override { return nullptr; }
    Bap::Format* NewFormat() override { return new TestFormat(2); }
};

// Keeps the arguments of the latest question; an earlier one is overwritten.
class CountingHost : public Bap::Host {
public:
    int Ask(const wchar_t* message, int buttons, int def) override {
        // Stores the pointer without copying the text, so a test can check that the very same
        // string object arrived. The message must outlive any use of last.
        last = message;
        this->buttons = buttons;
        this->def = def;
        return Bap::AskStop;
    }
    const wchar_t* last = nullptr;
    int buttons = 0, def = 0;
};

// A stream over a fixed buffer, failing past its end.
class BufferStream : public Bbase::SettingsStream {
public:
    // The capacity may be at most 64, the size of data_, because Transfer checks against capacity_
    // alone. A smaller value makes a transfer fail early on purpose.
    explicit BufferStream(size_t capacity) : capacity_(capacity) {}
    bool Transfer(void* buffer, int bytes) override {
        // A transfer that does not fit is refused whole: nothing is copied and the position stays.
        // With capacity 4, a first 4-byte transfer fits and a second fails, as 4 + 4 > 4.
        if (pos_ + static_cast<size_t>(bytes) > capacity_) return false;
        std::memcpy(data_ + pos_, buffer, static_cast<size_t>(bytes));
        pos_ += static_cast<size_t>(bytes);
        return true;
    }

private:
    unsigned char data_[64] = {};
    size_t capacity_;
    size_t pos_ = 0;
};

} // namespace

TEST(FormatList, ItemOutsideTheRangeIsNull) {
    Bbase::Owned<Bap::OwnedFormatList> list(new Bap::OwnedFormatList);
    EXPECT_TRUE(list->Add(new TestFormat(1)));
    EXPECT_TRUE(list->Add(new TestFormat(2)));
    // A refused null adds no entry, so the count below stays at 2 and the valid indexes are 0 and
    // 1.
    EXPECT_FALSE(list->Add(nullptr));
    EXPECT_EQ(list->count, 2);
    EXPECT_EQ(list->Item(-1), nullptr);
    EXPECT_EQ(list->Item(2), nullptr);
    ASSERT_NE(list->Item(1), nullptr);
    EXPECT_EQ(list->Item(1)->Channels(), 2);
}

TEST(Format, ClonesAreEqualAndIndependent) {
    TestFormat f(1);
    Bbase::Owned<Bap::Format> copy(f.Clone());
    EXPECT_TRUE(copy->Equals(&f));
    EXPECT_EQ(copy->SetChannels(2), 0);
    EXPECT_FALSE(copy->Equals(&f));
    // TestFormat does not override this setter, so the refusal is the base class's own answer.
    EXPECT_EQ(f.SetBitsPerSecond(128000), Berr::NotSupported);
    EXPECT_EQ(f.SetChannels(3), Berr::NotSupported);
    EXPECT_EQ(f.Channels(), 1);
    EXPECT_EQ(f.Flags(), 0);
}

TEST(Format, FamiliesMatchByTheirTextObjectOrTheirText) {
    static const wchar_t name[] = L"Wave";
    wchar_t copy[] = L"Wave"; // another object holding the same text
    EXPECT_TRUE(Bap::SameFamily(name, name));
    EXPECT_TRUE(Bap::SameFamily(name, copy));
    // A shorter text and one with a trailing space both differ, so the match is neither by prefix
    // nor trimmed. Null matches null only.
    EXPECT_FALSE(Bap::SameFamily(name, L"Wav"));
    EXPECT_FALSE(Bap::SameFamily(name, L"Wave "));
    EXPECT_FALSE(Bap::SameFamily(name, nullptr));
    EXPECT_FALSE(Bap::SameFamily(nullptr, name));
    EXPECT_TRUE(Bap::SameFamily(nullptr, nullptr));
}

TEST(AudioFile, WithoutInitHasNoMetadataAndNoHost) {
    Bbase::Owned<Bap::AudioFile> file(new TestFile);
    EXPECT_EQ(file->Metadata(), nullptr);
    EXPECT_EQ(file->Host(), nullptr);
    EXPECT_EQ(file->ModuleName(), nullptr);
    // With no host to ask, AskHost answers AskGoOn itself, so callers need no null check of their
    // own.
    EXPECT_EQ(Bap::AskHost(file->Host(), Bap::Question::InternalSize), Bap::AskGoOn);
    // Reserved slots and the base defaults.
    EXPECT_EQ(file->Reserved11(), 18);
    EXPECT_EQ(file->Reserved21(), 18);
    EXPECT_EQ(file->Reserved22(), 18);
    EXPECT_EQ(file->Flags(), 0);
    EXPECT_EQ(file->CreatePage(), nullptr);
    // The stream has room for 64 bytes, so the false results come from the base class and not from
    // a full stream.
    BufferStream s(64);
    EXPECT_FALSE(file->SaveSettings(&s));
    EXPECT_FALSE(file->LoadSettings(&s));
}

TEST(AudioFile, InitStoresHostThatIsAsked) {
    TestFile file;
    CountingHost host;
    EXPECT_EQ(file.Init(nullptr, &host), 0);
    EXPECT_EQ(file.Host(), &host);
    EXPECT_EQ(Bap::AskHost(file.Host(), Bap::Question::BadOrder), Bap::AskStop);
    // Compares addresses: AskHost must pass the question's own string through, not a copy. The
    // buttons and default checked next are supplied by AskHost, as the test names neither.
    EXPECT_EQ(host.last, Bap::Question::BadOrder);
    EXPECT_EQ(host.buttons, 3);
    EXPECT_EQ(host.def, 2);
    file.SetModuleName(L"Brevix*");
    EXPECT_STREQ(file.ModuleName(), L"Brevix*");
}

TEST(Settings, FailedTransferThrowsConfigException) {
    BufferStream s(4);
    int version = 2;
    EXPECT_NO_THROW(Bbase::TransferOrThrow(&s, &version, 4));
    EXPECT_THROW(Bbase::TransferOrThrow(&s, &version, 4), Bbase::ConfigException);
    EXPECT_THROW(Bbase::TransferOrThrow(nullptr, &version, 4), Bbase::ConfigException);
    try {
        // The stream is already full, so even a single byte fails; the exception then carries code
        // 0.
        Bbase::TransferOrThrow(&s, &version, 1);
    } catch (const Bbase::ConfigException& e) {
        EXPECT_EQ(e.code, 0);
    }
}

TEST(Interface, QuestionsAndKeysAreExact) {
    // The format number is padded to four hexadecimal digits, so 0x55 appears as 0x0055.
    EXPECT_EQ(Bap::AcmMissingQuestion(0x55),
              L"ACM Audio decoder (for Wave format 0x0055) is not installed for the audio in "
              L"this Wave file.\n\nTry to open the file as another file type?");
    EXPECT_NE(Bap::AcmMissingQuestion(0xFFFE).find(L"0xFFFE)"), std::wstring::npos);
    EXPECT_STREQ(Bap::Question::InconsistentLength,
                 L"File contains inconsistent length information.\n\nCalculate the length "
                 L"based on the file's size?");
    // Keys are reached by index, so reordering the table would change which text a position names.
    EXPECT_STREQ(Bap::MetaKey::TextKeys[0], L"BXText_Album");
    EXPECT_STREQ(Bap::MetaKey::TextKeys[12], L"BXText_Composer");
    EXPECT_STREQ(Bap::GetAudioInterfaceSymbol, "_GetAudioInterface");
    EXPECT_EQ(Bap::HasOptions | Bap::CanRead | Bap::CanWrite | Bap::HasText | Bap::HasCues |
                  Bap::Compressed | Bap::AcceptsUrl | Bap::Headerless,
              0x8FC1);
}

TEST(Interface, RecordLayoutIsPlain) {
    // The layout checks run at compile time. Standard layout is also what makes offsetof
    // dependable, and count at offset 4 means it directly follows the 4 bytes from version.
    static_assert(std::is_standard_layout_v<Bap::Interface>);
    static_assert(std::is_standard_layout_v<Bap::InterfaceEntry>);
    static_assert(offsetof(Bap::Interface, version) == 0);
    static_assert(sizeof(float) == 4 && sizeof(int) == 4);
    EXPECT_EQ(offsetof(Bap::Interface, count), 4u);
}

TEST(Ustring, EightBitFormsFollowTheText) {
    ustring u(L"caf\u00e9 \u20ac");
    // Reading both forms here fills their caches, which lets the checks after the assignment catch
    // a stale one. The expected ANSI bytes are those of Windows-1252, where the euro sign is 0x80.
    EXPECT_STREQ(u.Utf8(), "caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_STREQ(u.Ansi(), "caf\xE9 \x80");
    u = L"new";
    EXPECT_STREQ(u.Utf8(), "new"); // not the cached form of the old text
    EXPECT_STREQ(u.Ansi(), "new");
    u = "\xE9t\xE9"; // from ANSI
    EXPECT_STREQ(u.Wide(), L"\u00e9t\u00e9");
    u = u; // self-assignment keeps the text
    EXPECT_STREQ(u.Wide(), L"\u00e9t\u00e9");
    // The source lies inside the buffer being replaced, so the text must be copied before the old
    // buffer is released.
    u = u.Wide(); // assignment from its own buffer
    EXPECT_STREQ(u.Wide(), L"\u00e9t\u00e9");
}

TEST(Ustring, EmptyAndInvalidTexts) {
    ustring empty(static_cast<const wchar_t*>(nullptr));
    // For a null text the 8-bit forms are null, but Wide still gives an empty string that can be
    // read.
    EXPECT_EQ(empty.Utf8(), nullptr);
    EXPECT_EQ(empty.Ansi(), nullptr);
    EXPECT_STREQ(empty.Wide(), L"");
    // The second argument selects UTF-8 when true and ANSI when false. One invalid byte empties
    // the whole text; the valid "a" before it is not kept.
    ustring bad("a\xFF", true); // not UTF-8
    EXPECT_TRUE(bad.Empty());
    ustring good("\xC3\xA9", true);
    EXPECT_STREQ(good.Wide(), L"\u00e9");
    ustring ansi("\x99", false);
    EXPECT_STREQ(ansi.Wide(), L"\u2122");
}

TEST(Ustring, DetachHandsOverTheBuffer) {
    ustring u(L"take");
    // Creates the cached UTF-8 form first, so that the null result at the end shows that Detach
    // drops it along with the text.
    u.Utf8();
    std::unique_ptr<wchar_t[]> buffer = u.Detach();
    EXPECT_STREQ(buffer.get(), L"take");
    EXPECT_TRUE(u.Empty());
    EXPECT_EQ(u.Utf8(), nullptr);
}

TEST(WideDup, CopiesAndKeepsNull) {
    EXPECT_EQ(WideDup(nullptr), nullptr);
    const wchar_t* text = L"Wave";
    auto copy = WideDup(text);
    EXPECT_STREQ(copy.get(), text);
    EXPECT_NE(copy.get(), text);
    EXPECT_EQ(WideLen(nullptr), 0u);
}

// Resize to the current count keeps the array and its contents; to another count it gives a
// new array (the old contents are not copied); 0 leaves none; a failure leaves the heap empty.
TEST(Heap, ResizeKeepsTheSameCountAndReplacesAnyOther) {
    Heap<float> h;
    ASSERT_TRUE(h.Resize(8));
    h[2] = 1.5f;
    const float* before = h.Get();
    ASSERT_TRUE(h.Resize(8));
    EXPECT_EQ(h.Get(), before);
    EXPECT_EQ(h[2], 1.5f);
    ASSERT_TRUE(h.Resize(12));
    EXPECT_EQ(h.Size(), 12u);
    // The new array starts zeroed, so the 1.5 stored earlier is gone.
    EXPECT_EQ(h[2], 0.0f);
    ASSERT_TRUE(h.Resize(0));
    EXPECT_TRUE(h.Empty());
    EXPECT_EQ(h.Get(), nullptr);
#if !defined(__SANITIZE_ADDRESS__)
    Heap<unsigned char> huge;
    ASSERT_TRUE(huge.Resize(4));
    // The failed call also gives up the 4 bytes held before, so a caller cannot fall back on the
    // old contents.
    EXPECT_FALSE(huge.Resize(SIZE_MAX / 2));
    EXPECT_TRUE(huge.Empty());
    EXPECT_EQ(huge.Get(), nullptr);
#endif
}

TEST(Heap, AllocatesZeroedAndReportsFailure) {
    Heap<int> h;
    EXPECT_TRUE(h.Empty());
    ASSERT_TRUE(h.Alloc(16));
    EXPECT_EQ(h.Size(), 16u);
    for (size_t i = 0; i < h.Size(); ++i)
        EXPECT_EQ(h[i], 0);
    h[3] = 7;
    Heap<int> moved(std::move(h));
    EXPECT_EQ(moved[3], 7);
    // A moved-from heap is empty and no longer refers to the array, which now belongs to the new
    // owner.
    EXPECT_TRUE(h.Empty());
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer aborts on impossible allocations";
#endif
    // An impossible size fails without throwing std::bad_alloc.
    Heap<unsigned char> huge;
    // Alloc reports failure by its result, while AllocOrThrow turns the same failure into a
    // Berr::Exception with a code.
    EXPECT_FALSE(huge.Alloc(SIZE_MAX / 2));
    EXPECT_TRUE(huge.Empty());
    try {
        huge.AllocOrThrow(SIZE_MAX / 2);
        FAIL();
    } catch (const Berr::Exception& e) {
        EXPECT_EQ(e.Code(), Berr::OutOfMemory);
    }
}
