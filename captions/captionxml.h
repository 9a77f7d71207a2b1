#pragma once
// A caption in the project file. The section element carries "Width", "Height" and "Scroll"
// and one "Div" child for the root block; a "Div" holds one "Span" per run and then one "Div"
// per child block; every block and run keeps its formatting in a "Style" attribute of
// "property:value;" pairs, and a run's text is its element's text.
//
// Reading is strict about structure and lenient about values: malformed numbers and colours
// take their defaults, values are kept in sane ranges (widths and margins 0 .. 100 %, font sizes
// up to 1000 % of the height), while a tree that breaks the document's rules (runs and blocks
// mixed in one "Div", rows among columns, nesting deeper than 256 blocks) is refused with
// Berr::Error 8 or the document's own ETextContent / ETextLayout.
#include "captions/caption.h"
#include "project/xmlout.h"

#include <pugixml.hpp>
#include <string>

inline constexpr int MaxCaptionNesting = 256;

// Width, Height and Scroll on the open element, then its root "Div" (WriteCaptionContent).
// WriteCaptionXml writes both into a pugixml element.
void WriteCaptionAttributes(XmlOut& out, const Cap& cap);
void WriteCaptionContent(XmlOut& out, const Cap& cap);
void WriteCaptionXml(pugi::xml_node element, const Cap& cap);
// A "Div" or "Span" child of the open element.
void WriteDivisionXml(XmlOut& out, const Division& division);
void WriteSpanXml(XmlOut& out, const Span& span);

// Reads size, scroll and the tree into `cap` (a missing tree leaves a default root). On an
// exception `cap` keeps its previous tree.
void ReadCaptionXml(pugi::xml_node element, Cap& cap);
[[nodiscard]] std::unique_ptr<Division> ReadDivisionXml(pugi::xml_node element, Cap& cap,
                                                        int depth = 0);
[[nodiscard]] std::unique_ptr<Span> ReadSpanXml(pugi::xml_node element);

// The "Style" texts.
[[nodiscard]] std::wstring DivisionStyle(const Division& division);
[[nodiscard]] std::wstring SpanStyle(const Span& span);
// "50.00%" gives 0.5; a value without "%" (or not a number) gives 1.0.
[[nodiscard]] double ParsePercent(const std::wstring& value);
