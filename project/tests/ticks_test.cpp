/*
 * Checks the conversions between seconds, ticks of 1e-7 s and text, and the reading of a time from
 * an edit field. The conversion tests are plain calls against expected values, with a random round
 * trip through text on top. The last test installs a TestHost for its scope, so that an entry
 * error ends up in a list it can inspect.
 */
#include "project/tests/host_fixture.h"
#include "project/ticks.h"
#include "project/views.h"

#include <gtest/gtest.h>
#include <random>

namespace {

struct SecondsCase {
    double seconds;
    Ticks ticks;
};

TEST(Ticks, SecondsToTicksRoundsOnceTiesToEven) {
    const SecondsCase cases[] = {
        {2.5e-7, 2},           // 2.5 ticks: the even neighbour
        {0.00390625, 39'062},  // exactly 39062.5 ticks: down to even
        {0.01171875, 117'188}, // exactly 117187.5 ticks: up to even
        {-0.00390625, -39'062},
        {-1.0, -10'000'000},
        {1.23456789, 12'345'679}, // multiplied before rounding
        {0.0, 0},
        {1e-7, 1},
        {2764800.0, 27'648'000'000'000}, // the 768-hour end of the timeline
    };
    for (const auto& c : cases)
        EXPECT_EQ(SecondsToTicks(c.seconds), c.ticks) << c.seconds;
}

TEST(Ticks, SecondsToTicksSaturatesInsteadOfOverflowing) {
    EXPECT_GT(SecondsToTicks(1e300), 0);
    EXPECT_LT(SecondsToTicks(-1e300), 0);
    // NaN has no sign to saturate towards, so it gives 0.
    EXPECT_EQ(SecondsToTicks(std::nan("")), 0);
}

TEST(Ticks, TicksToSeconds) {
    EXPECT_DOUBLE_EQ(TicksToSeconds(1), 1e-7);
    EXPECT_FLOAT_EQ(TicksToSecondsFloat(15'000'000), 1.5f);
}

TEST(Ticks, PreciseTextKeepsEveryTick) {
    EXPECT_EQ(TicksToPreciseText(15'000'000), L"1.5000000");
    EXPECT_EQ(TicksToPreciseText(900'000'000), L"1:30.0000000");
    EXPECT_EQ(TicksToPreciseText(36'000'000'000), L"01:00:00.0000000");
    // The fixed seed makes a failing value come up again on the next run. Both ends of the range
    // can be drawn, 0 and the 768-hour end.
    std::mt19937_64 random(7);
    std::uniform_int_distribution<Ticks> anyTick(0, 27'648'000'000'000);
    for (int i = 0; i < 20000; ++i) {
        const Ticks t = anyTick(random);
        ASSERT_EQ(TextToTicks(TicksToPreciseText(t)), t) << t;
    }
    for (Ticks t : {Ticks{0}, Ticks{1}, Ticks{9'999'999}, Ticks{27'648'000'000'000}})
        EXPECT_EQ(TextToTicks(TicksToPreciseText(t)), t);
}

TEST(Ticks, TextToTicks) {
    EXPECT_EQ(TextToTicks(L"abc"), 0);
    EXPECT_EQ(TextToTicks(L"1:00"), 600'000'000);
    // The part after the point is a fraction here: 12/25 is 0.48 s, so the text means 1.48 s.
    EXPECT_EQ(TextToTicks(L"0:00:01.12/25"), 14'800'000);
}

// Supplies a fixed name and text in place of a real edit control.
class FakeEdit : public EditField {
public:
    FakeEdit(std::wstring name, std::wstring text)
        : name_(std::move(name)), text_(std::move(text)) {}
    std::wstring Text() const override { return text_; }
    std::wstring Name() const override { return name_; }

private:
    std::wstring name_, text_;
};

TEST(Ticks, ReadTimeEditReportsOneMessageAndLeavesTheOutput) {
    TestHost host;
    TestHostScope installed(host);
    double seconds = 42;
    // True means that the entry was rejected; the output keeps its 42.
    EXPECT_TRUE(ReadTimeEdit(FakeEdit(L"From", L"1:2:3:4:5"), seconds));
    EXPECT_EQ(seconds, 42);
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0], L"'From' entry error.\nToo many colons have been entered.  Make sure "
                              L"you have a '.' instead of a ':' after seconds.");
    Ticks ticks = 5;
    // 1:30.5 is 90.5 s. Success returns false and adds no message, so the count stays at 1.
    EXPECT_FALSE(ReadTimeEditTicks(FakeEdit(L"To", L"1:30.5"), ticks));
    EXPECT_EQ(ticks, 905'000'000);
    EXPECT_EQ(host.errors.size(), 1u);
}

} // namespace
