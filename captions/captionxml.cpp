/*
 * Turns a caption's block tree into XML elements and back. Writing walks the tree depth first and
 * packs the formatting of each block and run into one "Style" text; reading splits that text again
 * and picks out the properties it knows by their prefix. The style builders and the readers must
 * agree on property names and units, so a change on one side needs its match on the other.
 * ReadCaptionXml builds the whole tree before it assigns anything to the caption, so a refused
 * tree leaves the old one in place.
 */
#include "captions/captionxml.h"

#include "platform/base/berr.h"
#include "project/projectsettings.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

namespace {

// ParsePercent takes a number only when a "%" follows it, so the sign must stay: 0.5 is written as
// 50 percent and read back as 0.5.
std::wstring Percent(double fraction) {
    return FloatToText(fraction * 100.0, 2) + L"%";
}

// Splits a "Style" text at every ";" (empty parts included) and hands each part's property
// (up to and including the first ":") and value to `apply`.
template <class F> void ForEachProperty(const std::wstring& style, F apply) {
    size_t from = 0;
    for (;;) {
        const size_t end = style.find(L';', from);
        // The ";" after the last property yields one more, empty part: "a:1;b:2;" makes three
        // calls.
        const std::wstring part = style.substr(from, end == std::wstring::npos ? end : end - from);
        const size_t colon = part.find(L':');
        // Only the first colon splits, so "a:b:c" has the value "b:c". A part without a colon is
        // its own value, and no name ending in ":" matches it.
        const std::wstring value = colon == std::wstring::npos ? part : part.substr(colon + 1);
        apply(part, value);
        if (end == std::wstring::npos) break;
        from = end + 1;
    }
}

// Names are passed with their colon and compared from the first character, so "color:" does not
// match "background-color:". Blanks are not skipped.
bool StartsWith(const std::wstring& part, std::wstring_view name) {
    return part.compare(0, name.size(), name) == 0;
}

float Fraction(double v, double lo, double hi) {
    // std::clamp would hand a NaN through; infinities of either sign also become `lo`.
    if (!std::isfinite(v)) return static_cast<float>(lo);
    return static_cast<float>(std::clamp(v, lo, hi));
}

// A name's position is the number held in textAlign or verticalAlign, so reordering a table
// changes the meaning of both writing and reading.
const wchar_t* const kTextAlign[] = {L"left", L"right", L"center"};
const wchar_t* const kVerticalAlign[] = {L"top", L"bottom", L"middle"};

int IndexOf(const wchar_t* const (&names)[3], const std::wstring& value, int def) {
    for (int i = 0; i < 3; ++i)
        if (value == names[i]) return i;
    return def;
}

} // namespace

double ParsePercent(const std::wstring& value) {
    const size_t p = value.find(L'%');
    // Without a "%" the number is left empty and the default of 100 gives 1.0. No range is applied
    // here; callers clamp the result.
    const std::wstring number = p == std::wstring::npos ? std::wstring() : value.substr(0, p);
    return TextToFloatDef(number, 100.0) * 0.01;
}

// ---- Writing ----

std::wstring DivisionStyle(const Division& d) {
    std::wstring s = L"background-color:" + ColourToText(d.background) + L";";
    // A full width is left out: ReadDivisionXml starts its block from 1.0f.
    if (d.width != 1.0f) s += L"width:" + Percent(d.width) + L";";
    const CapRect& m = d.margins;
    // The order is top, right, bottom, left, unlike CapRect's left, top, right, bottom; the reader
    // scans in this same order.
    if (m.left != 0 || m.top != 0 || m.right != 0 || m.bottom != 0)
        s += L"margin:" + Percent(m.top) + L" " + Percent(m.right) + L" " + Percent(m.bottom) +
             L" " + Percent(m.left) + L";";
    s += L"text-align:" + std::wstring(kTextAlign[std::clamp(d.textAlign, 0, 2)]) + L";";
    s +=
        L"vertical-align:" + std::wstring(kVerticalAlign[std::clamp(d.verticalAlign, 0, 2)]) + L";";
    // Follows from the parent's kind, not from a field of the block; ReadDivisionXml passes over
    // it.
    if (d.parent && d.parent->kind == KindRows) s += L"display:block;";
    if (d.parent && d.parent->kind == KindColumns) s += L"display:inline;";
    return s;
}

std::wstring SpanStyle(const Span& span) {
    std::wstring s = L"color:" + ColourToText(span.colour) + L";";
    s += L"background-color:" + ColourToText(span.background) + L";";
    s += L"font-family:" + span.family + L";";
    if (span.style & FontBold) s += L"font-weight:bold;";
    if (span.style & FontItalic) s += L"font-style:italic;";
    if (span.style & FontUnderline) s += L"text-decoration:underline;";
    s += L"font-size:" + Percent(span.size) + L";";
    return s;
}

void WriteSpanXml(XmlOut& out, const Span& span) {
    out.Open("Span");
    out.Attribute("Style", SpanStyle(span));
    // An empty run still gets its element, so its formatting survives.
    if (!span.text.empty()) out.Text(span.text);
    out.Close();
}

void WriteDivisionXml(XmlOut& out, const Division& division) {
    out.Open("Div");
    out.Attribute("Style", DivisionStyle(division));
    // Runs go before child blocks because the reader refuses a "Span" that follows a "Div".
    for (const auto& s : division.spans)
        WriteSpanXml(out, *s);
    for (const auto& c : division.children)
        WriteDivisionXml(out, *c);
    out.Close();
}

void WriteCaptionAttributes(XmlOut& out, const Cap& cap) {
    out.IntAttribute("Width", cap.Width);
    out.IntAttribute("Height", cap.Height);
    out.IntAttribute("Scroll", cap.Scroll);
}

void WriteCaptionContent(XmlOut& out, const Cap& cap) {
    if (cap.Root()) WriteDivisionXml(out, *cap.Root());
}

void WriteCaptionXml(pugi::xml_node element, const Cap& cap) {
    XmlNodeOut out(element);
    WriteCaptionAttributes(out, cap);
    WriteCaptionContent(out, cap);
}

// ---- Reading ----

std::unique_ptr<Span> ReadSpanXml(pugi::xml_node element) {
    auto span = std::make_unique<Span>();
    // A repeated property overwrites the earlier value, except the font flags, which are only ever
    // added.
    ForEachProperty(ReadAttribute(element, "Style"),
                    [&](const std::wstring& part, const std::wstring& value) {
                        if (StartsWith(part, L"color:"))
                            span->colour = TextToColour(value, 0);
                        else if (StartsWith(part, L"background-color:"))
                            span->background = TextToColour(value, 0);
                        else if (StartsWith(part, L"font-family:"))
                            span->family = value;
                        else if (StartsWith(part, L"font-weight:")) {
                            if (value == L"bold") span->style |= FontBold;
                        } else if (StartsWith(part, L"font-style:")) {
                            if (value == L"italic") span->style |= FontItalic;
                        } else if (StartsWith(part, L"text-decoration:")) {
                            if (value == L"underline") span->style |= FontUnderline;
                        } else if (StartsWith(part, L"font-size:"))
                            span->size = Fraction(ParsePercent(value), 0.0, 10.0);
                    });
    span->text = FromXml(element.text().get());
    return span;
}

// The root has depth 0, so depths 0 to 255 are read and 256 throws. On a throw the unique_ptrs
// free the part built so far.
std::unique_ptr<Division> ReadDivisionXml(pugi::xml_node element, Cap& cap, int depth) {
    // Each level costs stack; a file cannot make the reader run out of it.
    if (depth >= MaxCaptionNesting) throw Berr::Error(Berr::Damaged);
    auto d = std::make_unique<Division>(&cap, 1.0f);
    ForEachProperty(
        ReadAttribute(element, "Style"), [&](const std::wstring& part, const std::wstring& value) {
            if (StartsWith(part, L"background-color:")) {
                d->background = TextToColour(value, 0);
            } else if (StartsWith(part, L"width:")) {
                d->width = Fraction(ParsePercent(value), 0.0, 1.0);
            } else if (StartsWith(part, L"margin:")) {
                float top = 0, right = 0, bottom = 0, left = 0;
                // Numbers the scan does not reach stay zero.
                ScanText(value, L"%f%% %f%% %f%% %f%%", &top, &right, &bottom, &left);
                // Reordered for CapRect: "1% 2% 3% 4%" gives left 0.04, top 0.01, right 0.02,
                // bottom 0.03.
                d->margins = {Fraction(left * 0.01, 0.0, 1.0), Fraction(top * 0.01, 0.0, 1.0),
                              Fraction(right * 0.01, 0.0, 1.0), Fraction(bottom * 0.01, 0.0, 1.0)};
            } else if (StartsWith(part, L"text-align:")) {
                // An unknown name keeps the value the new block started with.
                d->textAlign = IndexOf(kTextAlign, value, d->textAlign);
            } else if (StartsWith(part, L"vertical-align:")) {
                d->verticalAlign = IndexOf(kVerticalAlign, value, d->verticalAlign);
            }
        });
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        const std::string_view name = child.name();
        if (name == "Div") {
            d->AddChild(ReadDivisionXml(child, cap, depth + 1));
        } else if (name == "Span") {
            // Runs after blocks would make a block hold both kinds.
            if (!d->children.empty()) throw Berr::Error(Berr::Damaged);
            d->AddSpan(ReadSpanXml(child));
        }
    }
    return d;
}

void ReadCaptionXml(pugi::xml_node element, Cap& cap) {
    const int width = TextToIntDef(ReadAttribute(element, "Width"), 0);
    const int height = TextToIntDef(ReadAttribute(element, "Height"), 0);
    const int scroll = TextToIntDef(ReadAttribute(element, "Scroll"), 0);
    // Held apart from the caption while reading, since ReadDivisionXml can throw.
    std::unique_ptr<Division> root;
    if (pugi::xml_node div = FindChildNode(element, "Div")) root = ReadDivisionXml(div, cap);
    cap.Width = width;
    cap.Height = height;
    cap.Scroll = scroll >= ScrollNone && scroll <= ScrollDown ? scroll : ScrollNone;
    if (root) cap.SwapRoot(std::move(root));
    // Without a "Div" an existing root stays; only a caption with none is reset.
    if (!cap.Root()) cap.Reset();
}
