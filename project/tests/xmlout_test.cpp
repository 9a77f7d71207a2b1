// The XML text writer against pugixml printing the same elements: escapes of every character
// class in attributes and text, UTF-8 of characters beyond the BMP and of values that are no
// characters, texts cut at a NUL, empty elements and texts, nesting, the value texts beside
// their wide counterparts, and the text handed out in blocks.
#include "platform/base/text.h"
#include "project/projectsettings.h"
#include "project/xmlout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Writes the same elements both ways: through XmlText, and through XmlNodeOut under a document
// that pugixml prints. Returns {ours, pugixml's}.
template <class Write> std::pair<std::string, std::string> BothWays(Write write) {
    std::string text;
    {
        XmlText out(text);
        out.Open("Root");
        // Both calls pass the base class, so the same lambda makes the same calls on either
        // writer.
        write(static_cast<XmlOut&>(out));
        out.Close();
    }
    pugi::xml_document doc;
    // The node writer works below a node it is given, so Root is appended here, while the text
    // writer has to open and close it itself.
    XmlNodeOut nodes(doc.append_child("Root"));
    write(static_cast<XmlOut&>(nodes));
    std::ostringstream printed;
    // XmlText prints a declaration only when Declaration is called, which does not happen here, so
    // pugixml must leave out its own.
    doc.save(printed, "  ", pugi::format_default | pugi::format_no_declaration,
             pugi::encoding_utf8);
    return {text, printed.str()};
}

std::wstring AllControls() {
    std::wstring s;
    // Starts at 1 because NUL ends a text and has samples of its own.
    for (wchar_t c = 1; c < 32; ++c)
        s += c;
    return s;
}

} // namespace

TEST(XmlText, EscapesAndEncodesAsPugixmlPrints) {
    // The characters sit at the edges of the UTF-8 lengths: 7F is the last with one byte, 07FF
    // with two, FFFF with three. The texts holding a NUL are given their length, or the
    // constructor would stop at it. The 5000 ampersands grow to 25,000 bytes as &amp;, which tests
    // a long run of escapes.
    const std::vector<std::wstring> texts = {
        L"",
        L"plain",
        L"it's \"q\" <a&b> ]]> =/;%#",
        AllControls(),
        L"\x7f\u0080\u00e9\u07ff\u0800\u6f22\uffff\U00010000\U0001F600\U0010FFFF",
        // No characters: surrogates, beyond U+10FFFF, negative.
        std::wstring{L'a', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0xDFFF),
                     static_cast<wchar_t>(0x110000), static_cast<wchar_t>(-1), L'z'},
        std::wstring(L"cut\0here", 8),
        std::wstring(L"\0", 1),
        L"  leading and trailing blanks  ",
        std::wstring(5000, L'&'),
    };
    for (const std::wstring& t : texts) {
        SCOPED_TRACE(testing::PrintToString(Text::ToUtf8(t)));
        const auto [ours, theirs] = BothWays([&](XmlOut& out) {
            out.Attribute("A", t);
            // The view points into a temporary string, which lives until the call has returned.
            out.Attribute("B", std::string_view(Text::ToUtf8(t)));
            out.Open("Wide");
            out.Attribute("C", t);
            out.Text(t);
            out.Close();
            out.Open("Narrow");
            out.Text(std::string_view(Text::ToUtf8(t)));
            out.Close();
        });
        EXPECT_EQ(ours, theirs);
    }
}

TEST(XmlText, NestsAndIndentsAsPugixmlPrints) {
    const auto [ours, theirs] = BothWays([](XmlOut& out) {
        out.Open("Empty");
        out.Close();
        out.Open("EmptyText");
        out.Text(L"");
        out.Close();
        // These six levels stay open around Leaf and are closed by the second loop, so After is
        // back at the indent of Empty.
        for (int depth = 0; depth < 6; ++depth) {
            out.Open("Level");
            out.IntAttribute("Depth", depth);
        }
        out.Open("Leaf");
        out.Text(L"x");
        out.Close();
        for (int depth = 0; depth < 6; ++depth)
            out.Close();
        out.Open("After");
        out.Open("Child");
        out.Close();
        out.Close();
    });
    EXPECT_EQ(ours, theirs);
}

TEST(XmlText, ValueTextsEqualTheWideOnes) {
    const double inf = std::numeric_limits<double>::infinity();
    // Negative zero, infinities and NaN are included because the narrow and wide formatters must
    // agree on their spelling as well, and 0.1234565 lies close to a rounding edge at six
    // decimals.
    const std::vector<double> numbers = {0.0,    -0.0,  1.0,         -1.5,    0.1234565,
                                         2.5e-7, 1e300, -1e20,       1.0 / 3, 123456.5,
                                         inf,    -inf,  std::nan("")};
    // At 10,000,000 ticks to the second, these include one tick short of a second, a minute and an
    // hour. The smallest value has no positive counterpart, so it cannot simply be negated for
    // printing.
    const std::vector<Ticks> times = {0,
                                      1,
                                      -1,
                                      9'999'999,
                                      600'000'000,
                                      36'000'000'000,
                                      2'764'800'000'000'000,
                                      std::numeric_limits<Ticks>::min(),
                                      std::numeric_limits<Ticks>::max()};
    // Kept within the range of int, because the expected text below casts each value to int and
    // would cut larger ones.
    const std::vector<int64_t> ints = {0, -1, 7, std::numeric_limits<int>::min(),
                                       std::numeric_limits<int>::max()};
    const std::vector<uint32_t> colours = {0, 0xFFFF0000, 0x80ff7f00, 0xFFFFFFFF, 0x0000000A};
    std::string ours;
    {
        XmlText out(ours);
        out.Open("V");
        for (double v : numbers)
            for (int decimals : {-1, 0, 4, 6, 8})
                out.FixedAttribute("F", v, decimals);
        for (Ticks t : times)
            out.TimeAttribute("T", t);
        for (int64_t i : ints)
            out.IntAttribute("I", i);
        for (uint32_t c : colours)
            out.ColourAttribute("C", c);
        for (bool b : {true, false}) {
            out.OnOffAttribute("O", b);
            out.YesNoAttribute("Y", b);
        }
        out.FixedText(-2.25, 6);
        out.Close();
    }
    // The expected element is put together by hand, in the same loop order as above. Its repeated
    // attribute names are not well-formed XML, so it is only compared as text and not parsed.
    std::wstring wide = L"<V";
    for (double v : numbers)
        for (int decimals : {-1, 0, 4, 6, 8})
            wide += L" F=\"" + FloatToText(v, decimals) + L"\"";
    for (Ticks t : times)
        wide += L" T=\"" + TicksToPreciseText(t) + L"\"";
    for (int64_t i : ints)
        wide += L" I=\"" + IntToText(static_cast<int>(i)) + L"\"";
    for (uint32_t c : colours)
        wide += L" C=\"" + ColourToText(c) + L"\"";
    for (bool b : {true, false})
        wide += L" O=\"" + BoolToOnOff(b) + L"\" Y=\"" + BoolToYesNo(b) + L"\"";
    wide += L">" + FloatToText(-2.25, 6) + L"</V>\n";
    EXPECT_EQ(ours, Text::ToUtf8(wide));
}

TEST(XmlText, HandsOutBlocksAfterWholeElements) {
    std::string block, whole, joined;
    std::vector<size_t> sizes;
    {
        // This writer hands its text to the callback in blocks of at least 100 bytes, while the
        // second one gathers everything in one string for comparison.
        XmlText out(
            block,
            [&](std::string_view text) {
                joined += text;
                sizes.push_back(text.size());
            },
            100);
        XmlText all(whole);
        for (XmlText* o : {&out, &all}) {
            o->Declaration();
            o->Open("Root");
            for (int i = 0; i < 50; ++i) {
                o->Open("Item");
                o->IntAttribute("N", i);
                o->Close();
            }
            o->Close();
        }
        // Hands out what is left, which may be shorter than the limit, so the size check below
        // leaves out the last block.
        out.Finish();
    }
    EXPECT_EQ(joined, whole);
    // The fifty items make roughly 900 bytes. With too few blocks the loop below would check
    // little or nothing, so the test stops here.
    ASSERT_GT(sizes.size(), 5u);
    for (size_t i = 0; i + 1 < sizes.size(); ++i)
        EXPECT_GE(sizes[i], 100u);
    // The buffer must be emptied once its text is handed out, or the same bytes would be delivered
    // again.
    EXPECT_TRUE(block.empty());
}
