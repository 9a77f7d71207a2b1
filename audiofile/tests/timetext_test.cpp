/*
 * Checks the conversion between time text and seconds in both directions. Tables of literal cases
 * drive the parser, its nine error codes and the formatter, and a round trip then joins the two.
 * The parser reports through a return code and an output argument, so the tests preset that
 * argument to see whether it was written. The locale test changes process-wide state and has to
 * put it back.
 */
#include "audiofile/timetext.h"

#include <clocale>
#include <cmath>
#include <gtest/gtest.h>

// Covers the accepted forms: up to three colon-separated fields, then decimals or a frame
// fraction. "0:00:01.12/25" is 1 second plus 12 of 25 frames, 1 + 12 / 25 = 1.48.
TEST(ParseTime, AcceptsEveryLayout) {
    struct Case {
        const wchar_t* text;
        double seconds;
    } cases[] = {
        {L"90", 90.0},
        {L"1:30", 90.0},
        {L"100:00", 6000.0}, // the leftmost field has no 60 limit
        {L"1:02:03.5", 3723.5},
        {L"62:03", 3723.0},
        {L"3723.25", 3723.25},
        {L"0:00:01.12/25", 1.48},
        {L"1/4", 0.25},
        {L"1:30.12345678", 90.12345678}, // eight decimals
        {L"5.", 5.0},
        {L".5", 0.5},
        {L"9999999999", 9999999999.0},                     // ten digits in one group
        {L"9999999999:59:59", 9999999999.0 * 3600 + 3599}, // 64-bit accumulators
        {L"0:0:0", 0.0},
    };
    for (const auto& c : cases) {
        // No case expects -1, so a parser that returns 0 without storing a value is caught.
        double s = -1.0;
        EXPECT_EQ(ParseTime(c.text, s, false), 0) << c.text;
        EXPECT_NEAR(s, c.seconds, 1e-9) << c.text;
    }
}

// When a text breaks several rules, the code shows which check comes first: "1:123:3:4" gives 7
// for the three-digit group, not 9 for the third colon.
TEST(ParseTime, ReportsEachErrorCode) {
    struct Case {
        const wchar_t* text;
        int code;
    } cases[] = {
        {L"", 1},
        {L"1a", 1},
        {L"-5", 1},
        {L"1 30", 1},
        {L"1/2/3", 1}, // '/' not the rightmost separator
        {L"1.5/4:2", 1},
        {L"12345678901", 2}, // eleven digits
        {L"1./25", 3},       // no numerator between '.' and '/'
        {L"1.5/", 3},        // no denominator
        {L"1.123456789", 4},
        {L"1.5/4", 5},
        {L"1.4/4", 5}, // equal is not smaller
        {L"0/0", 5},
        {L"1.2.3", 6},
        {L"1.5:30", 6},
        {L"1:30/4", 6}, // a '/' without '.'
        {L"1:123", 7},
        {L"1:60", 8},
        {L"1:60:00", 8},
        {L"1:2:3:4", 9},
        {L"1:123:3:4", 7}, // the group before a third ':' is checked first
        {L"1:75:3:4", 8},
    };
    for (const auto& c : cases) {
        double s = 42.0;
        EXPECT_EQ(ParseTime(c.text, s, false), c.code) << c.text;
        EXPECT_EQ(s, 42.0) << "seconds written on failure: " << c.text;
    }
}

TEST(ParseTime, StopFlagEndsAtFirstSpace) {
    double s = 0.0;
    EXPECT_EQ(ParseTime(L"1:30 rest of the line", s, true), 0);
    EXPECT_DOUBLE_EQ(s, 90.0);
    // A tab ends the text just as a space does.
    EXPECT_EQ(ParseTime(L"1:30\tx", s, true), 0);
    EXPECT_EQ(ParseTime(L" 1:30", s, true), 1); // nothing before the space
    EXPECT_EQ(ParseTime(L"1:30 x", s, false), 1);
    EXPECT_EQ(ParseTime(nullptr, s, false), 1);
}

TEST(ParseTime, TextToSecondsGivesZeroOnError) {
    EXPECT_DOUBLE_EQ(TextToSeconds(L"1:02:03.5"), 3723.5);
    EXPECT_DOUBLE_EQ(TextToSeconds(L"1:60"), 0.0);
    // The trailing space is an error here, so TextToSeconds does not stop at spaces.
    EXPECT_DOUBLE_EQ(TextToSeconds(L"1:30 "), 0.0);
}

TEST(ParseTime, MessagesAndEntryErrorText) {
    // Codes 1 to 9 each have a message; the neighbours 0 and 10 must give null.
    for (int code = 1; code <= 9; ++code)
        ASSERT_NE(TimeParseMessage(code), nullptr);
    EXPECT_EQ(TimeParseMessage(0), nullptr);
    EXPECT_EQ(TimeParseMessage(10), nullptr);
    EXPECT_EQ(TimeEntryError(L"Start", 8),
              L"'Start' entry error.\nA value greater than 59 is not allowed for minutes or "
              L"seconds in the given format.");
    EXPECT_STREQ(TimeParseMessage(9), L"Too many colons have been entered.  Make sure you have "
                                      L"a '.' instead of a ':' after seconds.");
}

// A negative precision asks for that many decimals, a positive one for a frame fraction at that
// rate: 1.48 at 25 leaves 0.48 * 25 = 12, hence "1.12/25". Style 4 drops trailing zeros from
// decimals. Rounding comes before the split into fields, so 3599.5 becomes 3600 and prints as
// "01:00:00", not with 60 seconds.
TEST(FormatTime, StylesAndPrecisions) {
    struct Case {
        double seconds;
        int precision;
        int style;
        const wchar_t* text;
    } cases[] = {
        {-30.0, 0, 0, L"-30"},
        {3723.5, -1, 0, L"01:02:03.5"},
        {90.25, -3, 4, L"1:30.25"},
        {90.0, -3, 4, L"1:30"},
        {90.0, -3, 0, L"1:30.000"},
        {59.9996, -3, 0, L"1:00.000"}, // rounding carries into the minutes
        {59.4, 0, 0, L"59"},
        {3599.5, 0, 0, L"01:00:00"},
        {5.0, 0, 1, L"00:00:05"},
        {3723.0, 0, 2, L"62:03"},
        {3723.0, 0, 3, L"3723"},
        {1.48, 25, 0, L"1.12/25"}, // frame fraction
        {0.5, 30, 4, L"0.15/30"},  // style 4 leaves frame fractions alone
        {1.0, -7, 0, L"1.0000000"},
        {1.00000006, -7, 0, L"1.0000001"},
        {-0.25, -2, 4, L"-0.25"},
        {36000.0, -1, 4, L"10:00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TimeToText(c.seconds, c.precision, c.style), c.text)
            << c.seconds << " " << c.precision << " " << c.style;
    }
}

TEST(FormatTime, BufferIsCutAndTerminated) {
    wchar_t buffer[6];
    // Six characters hold five of text and the terminator; the result leaves the terminator out.
    EXPECT_EQ(FormatTime(3723.5, buffer, 6, -1, 0), 5u);
    EXPECT_STREQ(buffer, L"01:02");
    // With size 0 there is no room even for a terminator.
    EXPECT_EQ(FormatTime(3723.5, buffer, 0, -1, 0), 0u);
}

TEST(FormatTime, SevenDecimalsKeepEveryTick) {
    // Project files write seven decimals so that every 100-ns tick survives a round trip.
    for (long long ticks : {0LL, 1LL, 9999999LL, 10000001LL, 36000000000LL + 12345LL}) {
        const double seconds = static_cast<double>(ticks) / 1e7;
        double back = 0.0;
        ASSERT_EQ(ParseTime(TimeToText(seconds, -7, 0).c_str(), back, false), 0);
        // Rounds to whole ticks because the division by 1e7 is not exact in a double; the largest
        // case, 36000012345 ticks, is 3600.0012345 seconds.
        EXPECT_EQ(std::llround(back * 1e7), ticks) << TimeToText(seconds, -7, 0).c_str();
    }
}

TEST(FormatTime, IgnoresTheLocale) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    // Copied because a later setlocale call may overwrite the string that the returned pointer
    // refers to.
    const std::string saved = old ? old : "C";
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "de_DE.utf8"))
        GTEST_SKIP() << "no German locale installed";
    // German writes a decimal comma, so code that followed the locale would fail both checks.
    EXPECT_EQ(TimeToText(90.25, -3, 0), L"1:30.250");
    EXPECT_DOUBLE_EQ(TextToSeconds(L"1:30.25"), 90.25);
    // The locale belongs to the whole process; left changed, it would reach later tests.
    std::setlocale(LC_ALL, saved.c_str());
}
