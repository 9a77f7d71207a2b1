// Captions in the project file: the exact "Style" texts, value forms both ways, save-load-save
// stability, and hostile trees that must load or fail with 8 without crashing.
#include "captions/captionxml.h"
#include "captions/editundo.h"
#include "fake_measurer.h"
#include "platform/base/berr.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <random>
#include <sstream>

namespace {

// Raw format adds no indentation or line breaks and the declaration is left out, so the result can
// be compared character by character with a literal.
std::string Text(const pugi::xml_document& doc) {
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    return out.str();
}

// Writes the caption into an element of a fresh document, so the text depends on the caption alone
// and two calls can be compared.
std::string WriteText(const Cap& cap) {
    pugi::xml_document doc;
    WriteCaptionXml(doc.append_child("Section"), cap);
    return Text(doc);
}

// Reads a Section element given as text; returns the Berr code (0 when read).
int ReadText(const std::string& xml, Cap& cap) {
    // Without parse_ws_pcdata_single pugixml drops text that is nothing but whitespace, and runs
    // holding only a blank or a line feed would come back empty. The flag keeps such text where it
    // is the sole child of its element.
    pugi::xml_document doc;
    // -1 means the text is not well-formed XML and the caption reader never ran, which keeps it
    // apart from the reader's own codes.
    if (!doc.load_string(xml.c_str(), pugi::parse_default | pugi::parse_ws_pcdata_single))
        return -1;
    try {
        // The first child is taken whatever its name, which is why the tests below can use a short
        // "S" element.
        ReadCaptionXml(doc.first_child(), cap);
        return 0;
    } catch (const Berr::Exception& e) {
        // A Berr exception passes on its own code while an EText counts as 8, so callers compare
        // one number for either kind of refusal.
        return e.Code();
    } catch (const EText&) {
        return 8;
    }
}

} // namespace

// Pins what is left out as well as what is written: a full width, zero margins, normal weight and
// an empty run's text leave no trace. The outer "Div" is the caption's root, the inner one the
// added block.
TEST(CaptionXmlTest, DefaultCaptionWritesExactly) {
    Cap cap(1280, 720);
    Division* d = cap.Root()->AddChild(std::make_unique<Division>(&cap, 1.0f));
    d->AddSpan(std::make_unique<Span>());
    EXPECT_EQ(WriteText(cap),
              "<Section Width=\"1280\" Height=\"720\" Scroll=\"0\">"
              "<Div Style=\"background-color:#00000000;text-align:left;vertical-align:middle;\">"
              "<Div Style=\"background-color:#00000000;text-align:left;vertical-align:middle;\">"
              "<Span Style=\"color:#FFFFFFFF;background-color:#00000000;font-family:Arial;"
              "font-size:5.00%;\"/></Div></Div></Section>");
}

TEST(CaptionXmlTest, StyleTextsBothWays) {
    Cap cap(100, 100);
    Division* set = cap.Root()->AddChild(std::make_unique<Division>(&cap, 1.0f));
    Division* col = set->AddChild(std::make_unique<Division>(&cap, 0.5f));
    set->AddChild(std::make_unique<Division>(&cap, 0.5f));
    // The first value is the left margin and the third the right, but the text runs top, right,
    // bottom, left: 0.015 comes out last as 1.50% and 0.02 second as 2.00%.
    col->margins = {0.015f, 0.0f, 0.02f, 0.0f};
    col->textAlign = AlignRight;
    col->verticalAlign = AlignTop;
    EXPECT_EQ(DivisionStyle(*col), L"background-color:#00000000;width:50.00%;margin:0.00% 2.00% "
                                   L"0.00% 1.50%;text-align:right;vertical-align:top;"
                                   L"display:inline;");
    // This block has no parent. It still writes its width, being below 1, but not the
    // "display:inline;" that the column above gets.
    Division row(&cap, 0.999f);
    EXPECT_EQ(DivisionStyle(row), L"background-color:#00000000;width:99.90%;text-align:left;"
                                  L"vertical-align:middle;");

    Span s;
    // Percentages keep two decimals: 0.123456 is written as 12.35%, which reads back as 0.1235, so
    // the first save may round a value.
    s.size = 0.123456f;
    s.style = FontBold | FontItalic | FontUnderline;
    s.colour = 0xFF102030;
    s.family = L"DejaVu Serif";
    EXPECT_EQ(SpanStyle(s), L"color:#FF102030;background-color:#00000000;font-family:DejaVu "
                            L"Serif;font-weight:bold;font-style:italic;text-decoration:underline;"
                            L"font-size:12.35%;");

    // A property that is absent keeps the run's default (white, 0.05, Arial), but a colour that is
    // present and unreadable becomes 0. Names and values must match exactly: "Bold" sets no bit,
    // and the blank before " color" makes that property unknown, so white stays. The last property
    // needs no semicolon, and 1e9% is cut to 10.0, which is 1000 %.
    struct Case {
        const char* style;
        uint32_t colour;
        uint8_t bits;
        float size;
        const wchar_t* family;
    } cases[] = {
        {"font-size:12.35%;font-weight:bold;", 0xFFFFFFFF, FontBold, 0.1235f, L"Arial"},
        {"font-weight:Bold;font-style:italic", 0xFFFFFFFF, FontItalic, 0.05f, L"Arial"},
        // a blank after the colon shifts the digits read: not hexadecimal, so 0
        {"color: #FF102030;", 0, 0, 0.05f, L"Arial"},
        {"color:#FF10;", 0, 0, 0.05f, L"Arial"},          // short colour: the default
        {"color:#zz102030;", 0, 0, 0.05f, L"Arial"},      // malformed colour
        {"font-size:12;", 0xFFFFFFFF, 0, 1.0f, L"Arial"}, // no "%": 100 %
        {"font-size:nan%;font-family:Mono", 0xFFFFFFFF, 0, 1.0f, L"Mono"},
        {" color:#FF000000;font-size:1e9%;", 0xFFFFFFFF, 0, 10.0f, L"Arial"},
    };
    for (const Case& c : cases) {
        pugi::xml_document doc;
        pugi::xml_node e = doc.append_child("Span");
        e.append_attribute("Style") = c.style;
        const auto span = ReadSpanXml(e);
        EXPECT_EQ(span->colour, c.colour) << c.style;
        EXPECT_EQ(span->style, c.bits) << c.style;
        EXPECT_FLOAT_EQ(span->size, c.size) << c.style;
        EXPECT_EQ(span->family, c.family) << c.style;
    }
    EXPECT_DOUBLE_EQ(ParsePercent(L"50.00%"), 0.5);
    EXPECT_DOUBLE_EQ(ParsePercent(L"50.00"), 1.0);
}

TEST(CaptionXmlTest, SaveLoadSaveIsStable) {
    Cap cap(1920, 1080);
    cap.Scroll = ScrollUp;
    Division* set = cap.Root()->AddChild(std::make_unique<Division>(&cap, 1.0f));
    Division* a = set->AddChild(std::make_unique<Division>(&cap, 0.3f));
    Division* b = set->AddChild(std::make_unique<Division>(&cap, 0.7f));
    a->background = 0x80FF0000;
    a->margins = {0.01f, 0.02f, 0.03f, 0.04f};
    b->textAlign = AlignCenter;
    b->verticalAlign = AlignBottom;
    auto s = std::make_unique<Span>();
    // Holds a line feed, non-ASCII letters and markup characters, which survive only if writing
    // and reading agree on encoding and escaping.
    s->text = L"Line one\nLine two \u00e9\u4e2d <&>";
    s->style = FontItalic;
    a->AddSpan(std::move(s));
    auto blank = std::make_unique<Span>();
    blank->text = L" ";
    a->AddSpan(std::move(blank));
    auto feed = std::make_unique<Span>();
    feed->text = L"\n";
    b->AddSpan(std::move(feed));
    const std::string first = WriteText(cap);
    // Starts at 0 x 0 so that the size checked below can only have come from the text.
    Cap again(0, 0);
    ASSERT_EQ(ReadText(first, again), 0);
    EXPECT_EQ(again.Width, 1920);
    EXPECT_EQ(again.Height, 1080);
    EXPECT_EQ(again.Scroll, ScrollUp);
    EXPECT_EQ(WriteText(again), first);
    EXPECT_EQ(again.Root()->children[0]->kind, KindColumns);
    EXPECT_EQ(again.Root()->children[0]->children[0]->spans[1]->text, L" ");
    EXPECT_EQ(again.Root()->children[0]->children[1]->spans[0]->text, L"\n");
}

TEST(CaptionXmlTest, StructureFaults) {
    struct Case {
        std::string xml;
        int code;
    } cases[] = {
        // no size and no tree: 0 x 0 with a default root
        {"<S/>", 0},
        {"<S Width='x' Height='-5' Scroll='9'><Div/></S>", 0},
        // runs then blocks in one "Div": Content conflict
        {"<S><Div><Span/><Div/></Div></S>", 8},
        // blocks then a run: refused as damaged
        {"<S><Div><Div/><Span>x</Span></Div></S>", 8},
        // a row among columns
        {"<S><Div><Div Style='width:50%;'/><Div Style='width:50%;'/><Div/></Div></S>", 8},
        // other elements are ignored
        {"<S><Div><Foo/><Span>x</Span><!-- c --></Div></S>", 0},
        // huge and non-finite numbers load within range
        {"<S Width='99999999999'><Div Style='width:inf%;margin:nan% 1e30% -5% inf%;'>"
         "<Span Style='font-size:1e38%;'>x</Span></Div></S>",
         0},
    };
    for (const Case& c : cases) {
        Cap cap(10, 10);
        EXPECT_EQ(ReadText(c.xml, cap), c.code) << c.xml;
        ASSERT_NE(cap.Root(), nullptr) << c.xml;
        // The first "Div" read is the root itself, so this covers the blocks one level below it. A
        // NaN width would fail here too, since comparisons with NaN are false.
        for (const auto& child : cap.Root()->children) {
            EXPECT_GE(child->width, 0.0f);
            EXPECT_LE(child->width, 1.0f);
        }
    }
    Cap cap(10, 10);
    // Unusable numbers do not refuse the caption: text gives 0, a negative height is kept as it
    // is, and an unknown scroll value falls back to none.
    ASSERT_EQ(ReadText("<S Width='x' Height='-5' Scroll='9'/>", cap), 0);
    EXPECT_EQ(cap.Width, 0);
    EXPECT_EQ(cap.Height, -5);
    EXPECT_EQ(cap.Scroll, ScrollNone);
    // Margins are held between 0 and 1, with NaN read as 0, unlike a font size, where NaN gives
    // 1.0. An infinite width becomes the full width.
    ASSERT_EQ(ReadText("<S><Div Style='width:inf%;margin:nan% 1e30% -5% inf%;'/></S>", cap), 0);
    EXPECT_EQ(cap.Root()->width, 1.0f);
    EXPECT_EQ(cap.Root()->margins.top, 0.0f);
    EXPECT_EQ(cap.Root()->margins.right, 1.0f);
    EXPECT_EQ(cap.Root()->margins.bottom, 0.0f);
}

TEST(CaptionXmlTest, DeepNestingIsRefused) {
    // The outermost "Div" counts as a level, so the limit includes the root. 20000 levels must be
    // refused by the same check rather than exhaust the stack.
    auto nested = [](int levels) {
        std::string xml = "<S>";
        for (int i = 0; i < levels; ++i)
            xml += "<Div>";
        xml += "<Span>deep</Span>";
        for (int i = 0; i < levels; ++i)
            xml += "</Div>";
        return xml + "</S>";
    };
    Cap cap(100, 100);
    EXPECT_EQ(ReadText(nested(MaxCaptionNesting), cap), 0);
    EXPECT_EQ(ReadText(nested(MaxCaptionNesting + 1), cap), 8);
    EXPECT_EQ(ReadText(nested(20000), cap), 8);
    // The previous tree is kept on failure.
    Division* d = cap.Root();
    // The same caption was used for all three reads, so following the single chain of blocks down
    // must still reach the run from the first one.
    while (!d->children.empty())
        d = d->children[0].get();
    EXPECT_EQ(d->spans[0]->text, L"deep");
}

// Random damage to a valid caption: every variant loads or fails with 8, and what loads lays
// out, paints and normalises.
TEST(CaptionXmlTest, MutatedTreesNeverCrash) {
    const std::string seed =
        "<S Width='320' Height='200' Scroll='1'><Div Style='background-color:#FF000000;'>"
        "<Div Style='width:50.00%;margin:1.00% 2.00% 3.00% 4.00%;text-align:center;'>"
        "<Span Style='color:#FFFF0000;font-size:10.00%;font-weight:bold;'>Hello\nworld</Span>"
        "<Span Style='font-size:5.00%;'></Span><Span>more text here</Span></Div>"
        "<Div Style='width:50.00%;vertical-align:bottom;'><Div><Span>a</Span></Div>"
        "<Div><Div/></Div></Div></Div></S>";
    // Tags upset the structure, the rest upsets the values: "1e40" landing before "50.00%" makes
    // the exponent 4050, far beyond a double.
    const char* pieces[] = {"<Div>",  "</Div>", "<Span>", "</Span>", "<Div/>", "width:0%;",
                            "width:", "%",      ";",      ":",       "1e40",   "-",
                            "nan",    "\n",     " ",      "<Span/>", "#",      "margin:9"};
    // A fixed seed gives the same variants on each run, so a failing one can be reproduced.
    std::mt19937 random(1234);
    FakeMeasurer m;
    QImage canvas(64, 64, QImage::Format_ARGB32_Premultiplied);
    int loaded = 0;
    for (int round = 0; round < 1500; ++round) {
        std::string xml = seed;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            // The text cannot become empty here: at most four edits remove up to 8 characters
            // each, far fewer than the seed holds.
            const size_t at = random() % xml.size();
            switch (random() % 3) {
            case 0:
                xml.insert(at, pieces[random() % std::size(pieces)]);
                break;
            case 1:
                xml.erase(at, 1 + random() % 8);
                break;
            default:
                // Gives a printable ASCII character, codes 32 to 126.
                xml[at] = static_cast<char>(' ' + random() % 95);
            }
        }
        Cap cap(1, 1);
        const int code = ReadText(xml, cap);
        if (code == -1) continue; // not XML at all
        ASSERT_TRUE(code == 0 || code == 8) << xml;
        if (code != 0) continue;
        ++loaded;
        cap.Layout(m);
        QPainter painter(&canvas);
        cap.Paint(painter, m, {0, 0, 64, 64}, true);
        painter.end();
        // Normalising may reshape the tree, so it is laid out a second time to show that the
        // result is still usable.
        cap.Root()->Normalize();
        cap.Layout(m);
        // Empties the edit undo history while this round's caption still exists, so nothing is
        // carried into the next round.
        ClearEditUndo();
    }
    // Guards against a hollow pass: if nearly every variant were refused, layout, painting and
    // normalising would hardly be exercised.
    EXPECT_GT(loaded, 100);
}
