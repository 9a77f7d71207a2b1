/*
 * Checks the base helpers: text conversion, number parsing and formatting, the mapping of
 * exceptions to error codes, and the opening of regular files. Expected bytes are written out as
 * literals, so a conversion is not merely checked against its own inverse. The locale test changes
 * state of the whole process and has to put it back.
 */
#include "platform/base/berr.h"
#include "platform/base/numtext.h"
#include "platform/base/regularfile.h"
#include "platform/base/text.h"
#include "testsupport/support.h"
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <gtest/gtest.h>

TEST(Text, Utf8RoundTripsEveryPlane) {
    // The characters take 1, 2, 3, 4 and 1 bytes in UTF-8, so each sequence length occurs.
    const std::wstring w = L"a\u00e9\u20ac\U0001F3B5z";
    EXPECT_EQ(Text::ToUtf8(w), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5z");
    EXPECT_EQ(Text::FromUtf8(Text::ToUtf8(w)), w);
}

TEST(Text, MalformedUtf8BecomesReplacementOrFailsStrictly) {
    // Lenient decoding gives one U+FFFD for each bad byte here: the two bytes of the overlong form
    // become two. The last literal is split because "b" would otherwise be read as part of the hex
    // escape.
    struct Case {
        const char* bytes;
        const wchar_t* lenient;
    } cases[] = {
        {"\xC3", L"\uFFFD"},                     // truncated
        {"\xC0\xAF", L"\uFFFD\uFFFD"},           // overlong
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"}, // surrogate
        {"a\xFF"
         "b",
         L"a\uFFFDb"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text::FromUtf8(c.bytes), c.lenient) << c.bytes;
        // A strict failure must leave the caller's string as it was.
        std::wstring out = L"kept";
        EXPECT_FALSE(Text::FromUtf8Strict(c.bytes, out));
        EXPECT_EQ(out, L"kept");
    }
}

TEST(Text, AnsiIsWindows1252BothWays) {
    EXPECT_EQ(Text::FromAnsi("\x80\x99\xE9"), L"\u20ac\u2122\u00e9");
    // The last character has no place in Windows-1252 and becomes "?".
    EXPECT_EQ(Text::ToAnsi(L"\u20ac\u2122\u00e9\u4e2d"), "\x80\x99\xE9?");
    // U+00FF is the last Latin-1 character and U+0100 the first beyond it.
    EXPECT_EQ(Text::ToLatin1(L"\u00ff\u0100"), "\xFF?");
}

TEST(Text, Utf16SurrogatePairs) {
    const std::wstring w = L"x\U0001F600";
    // One unit for "x" and a surrogate pair for the other character.
    EXPECT_EQ(Text::ToUtf16(w).size(), 3u);
    EXPECT_EQ(Text::FromUtf16(Text::ToUtf16(w)), w);
}

TEST(NumText, ParsesOnlyWholeFiniteNumbers) {
    EXPECT_EQ(NumText::ParseDouble(" 0.5 "), 0.5);
    EXPECT_EQ(NumText::ParseDouble(L"-1e3"), -1000.0);
    // Includes a comma as decimal sign, words that strtod would accept, a value too large for a
    // double, and text left over after the number.
    for (const char* bad : {"", "0,5", "nan", "inf", "1e999", "1.5x", "--1"})
        EXPECT_FALSE(NumText::ParseDouble(bad).has_value()) << bad;
    EXPECT_EQ(NumText::ParseInt("42"), 42);
    EXPECT_FALSE(NumText::ParseInt("4.2").has_value());
}

TEST(NumText, IgnoresTheProcessLocale) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    // Copied at once, because the next setlocale call may overwrite the string that `old` points
    // to.
    std::string saved = old ? old : "C";
    // A failed call changes nothing, so the skip has no locale to restore. German writes a decimal
    // comma, which would show up in the results below.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE locale";
    EXPECT_EQ(NumText::FormatFixed(0.5, 6), "0.500000");
    EXPECT_EQ(NumText::Format(1.25), "1.25");
    EXPECT_EQ(NumText::ParseDouble("1.25"), 1.25);
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(Berr, GuardTurnsExceptionsIntoCodes) {
    EXPECT_EQ(Berr::Guard([] { return 0; }), 0);
    EXPECT_EQ(Berr::Guard([]() -> int { throw Berr::Exception(8); }), 8);
    // A thrown type that Guard does not know gets the general code 23, while Berr::Exception
    // brings its own.
    EXPECT_EQ(Berr::Guard([]() -> int { throw 5; }), 23);
    EXPECT_EQ(Berr::Guard([]() -> int { throw std::bad_alloc(); }), 7);
}

// Only regular files (or links to them) open; every special file counts as missing at once, a
// FIFO without a writer included, and its problem is named.
TEST(RegularFile, SpecialFilesAreRefusedAtOnce) {
    const testsupport::TempDir temp("cmregular");
    const std::string dir = temp.Path().string();
    const std::string file = dir + "/file", fifo = dir + "/fifo", link = dir + "/link";
    {
        std::FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fputs("data", f);
        std::fclose(f);
    }
    // An ordinary blocking open of this FIFO for reading would wait for a writer, so a mistake
    // here shows as a test that hangs.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    std::string bytes;
    EXPECT_TRUE(RegularFile::ReadAll(file, bytes));
    EXPECT_EQ(bytes, "data");
    EXPECT_TRUE(RegularFile::ReadAll(link, bytes));
    // A link is judged by its target, so no problem is reported.
    EXPECT_TRUE(RegularFile::Problem(Text::FromUtf8(link)).empty());
    struct Case {
        std::string path;
        const wchar_t* kind;
    };
    for (const Case& c :
         {Case{fifo, L"a pipe"}, Case{dir, L"a folder"}, Case{"/dev/null", L"a device"}}) {
        SCOPED_TRACE(c.path);
        EXPECT_FALSE(RegularFile::Is(c.path));
        EXPECT_EQ(RegularFile::Open(c.path, O_RDONLY), -1);
        EXPECT_EQ(RegularFile::OpenStream(c.path, "rb"), nullptr);
        EXPECT_FALSE(RegularFile::ReadAll(c.path, bytes));
        // Only the kind is searched for, which leaves the rest of the message free to change.
        EXPECT_NE(RegularFile::Problem(Text::FromUtf8(c.path)).find(c.kind), std::wstring::npos);
    }
    EXPECT_FALSE(RegularFile::ReadAll(dir + "/none", bytes));
    // errno must survive ReadAll's own clean-up, and is read before another call can change it.
    EXPECT_EQ(errno, ENOENT);
}
