/*
 * Turns a stream of open, attribute, text and close calls into XML, either printed straight into a
 * string or built as pugixml nodes. The typed value helpers format numbers, times and colours into
 * short texts and pass them to the virtual Attribute and Text calls, so both writers receive the
 * same bytes. The printing writer keeps a stack of open names and a state telling whether the
 * start tag is still unfinished, which decides how the next open or close is printed. It writes
 * into spare room behind the counted length, and full blocks leave only after an element has
 * closed.
 */
#include "project/xmlout.h"

#include "audiofile/timetext.h"
#include "platform/base/numtext.h"
#include "platform/base/text.h"

#include <algorithm>
#include <charconv>
#include <cstring>

// ---- Value texts ----

void XmlOut::IntAttribute(std::string_view name, int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters. to_chars adds no NUL, so the
    // length comes from the returned end pointer.
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    Attribute(name, std::string_view(buffer, static_cast<size_t>(r.ptr - buffer)));
}

void XmlOut::FixedAttribute(std::string_view name, double value, int decimals) {
    // The buffer only has to live until Attribute returns. Negative decimals select six.
    char buffer[NumText::FixedBufferSize];
    Attribute(name, std::string_view(
                        buffer, NumText::FormatFixed(value, decimals < 0 ? 6 : decimals, buffer)));
}

void XmlOut::FixedText(double value, int decimals) {
    char buffer[NumText::FixedBufferSize];
    Text(
        std::string_view(buffer, NumText::FormatFixed(value, decimals < 0 ? 6 : decimals, buffer)));
}

void XmlOut::TimeAttribute(std::string_view name, Ticks ticks) {
    Attribute(name, std::string_view(TimeToTextUtf8(TicksToSeconds(ticks), -7, 0)));
}

void XmlOut::ColourAttribute(std::string_view name, uint32_t argb) {
    static const char digits[] = "0123456789ABCDEF";
    char text[9];
    text[0] = '#';
    for (int i = 0; i < 8; ++i)
        text[1 + i] = digits[(argb >> (28 - 4 * i)) & 0xF];
    Attribute(name, std::string_view(text, sizeof text));
}

// ---- XmlText ----

XmlText::XmlText(std::string& out, Flush flush, size_t block)
    : out_(out), length_(out.size()), flush_(std::move(flush)), block_(block) {}

// Cuts off the spare room. Nothing is flushed here, so with a flush function Finish must be called
// before.
XmlText::~XmlText() {
    out_.resize(length_);
}

// Called by Room when the spare bytes run out. Growth at least doubles the size, which keeps many
// small writes cheap. Pointers obtained from Room earlier are invalid afterwards.
char* XmlText::Grow(size_t bytes) {
    // Whatever room the string already holds is used at once: growing it writes every byte.
    out_.resize(std::max({out_.capacity(), 2 * out_.size(), length_ + bytes + 4096}));
    return out_.data() + length_;
}

void XmlText::Put(std::string_view bytes) {
    std::memcpy(Room(bytes.size()), bytes.data(), bytes.size());
    length_ += bytes.size();
}

void XmlText::Indent(size_t depth) {
    char* p = Room(2 * depth);
    std::memset(p, ' ', 2 * depth);
    length_ += 2 * depth;
}

// The block size is a threshold, not a limit: one long element can make a larger piece. Resetting
// the length keeps the string's size, so its room is reused without growing again.
void XmlText::MaybeFlush() {
    if (!flush_ || length_ < block_) return;
    const size_t n = length_;
    length_ = 0;
    flush_(std::string_view(out_.data(), n));
}

void XmlText::Finish() {
    if (!flush_ || length_ == 0) return;
    const size_t n = length_;
    length_ = 0;
    flush_(std::string_view(out_.data(), n));
}

void XmlText::Declaration() {
    Put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
}

void XmlText::EndStartTag() {
    if (state_ == State::Attributes) Put(">\n");
    state_ = State::Children;
}

void XmlText::Open(std::string_view name) {
    EndStartTag();
    // The depth is taken before the name is pushed, so the root starts at column 0 and its child
    // at column 2.
    Indent(open_.size());
    char* p = Room(name.size() + 1);
    p[0] = '<';
    std::memcpy(p + 1, name.data(), name.size());
    length_ += name.size() + 1;
    open_.push_back(name);
    state_ = State::Attributes;
}

void XmlText::Close() {
    if (open_.empty()) return;
    const std::string_view name = open_.back();
    open_.pop_back();
    // No content gives "<A />", text gives "<A>x</A>". Only an element with children gets an
    // indented end tag, because blanks after a text would become part of it.
    switch (state_) {
    case State::Attributes:
        Put(" />\n");
        break;
    case State::Children:
        Indent(open_.size());
        [[fallthrough]];
    case State::Text:
        Put("</");
        Put(name);
        Put(">\n");
        break;
    }
    state_ = State::Children; // of the parent, which now has had a child
    MaybeFlush();
}

// Escapes as the document printer does. In attributes: & < " and every character below 32 as
// a numeric reference of two digits (so tabs and line ends survive reading back). In text: & <
// > and the characters below 32 but tab, line feed and carriage return.
namespace {

template <bool InAttribute> inline bool Special(uint32_t c) {
    if (c < 32) return InAttribute || (c != '\t' && c != '\n' && c != '\r');
    return c == '&' || c == '<' || (InAttribute ? c == '"' : c == '>');
}

// Writes the escape of a special character; returns the new end.
inline char* PutSpecial(char* p, uint32_t c) {
    switch (c) {
    case '&':
        std::memcpy(p, "&amp;", 5);
        return p + 5;
    case '<':
        std::memcpy(p, "&lt;", 4);
        return p + 4;
    case '>':
        std::memcpy(p, "&gt;", 4);
        return p + 4;
    case '"':
        std::memcpy(p, "&quot;", 6);
        return p + 6;
    default:
        // Only characters below 32 arrive here, so two digits are enough: a tab (9) becomes
        // "&#09;".
        p[0] = '&';
        p[1] = '#';
        p[2] = static_cast<char>('0' + c / 10);
        p[3] = static_cast<char>('0' + c % 10);
        p[4] = ';';
        return p + 5;
    }
}

constexpr size_t MaxEscape = 6; // bytes written for one character at most

} // namespace

template <bool InAttribute> void XmlText::Escape(std::string_view utf8) {
    // Room for the worst case is taken once, so the loop needs no bounds checks. "a&b" reserves 18
    // bytes but advances the length by 7.
    char* const start = Room(utf8.size() * MaxEscape);
    char* p = start;
    for (char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == 0) break;
        if (Special<InAttribute>(c))
            p = PutSpecial(p, c);
        else
            *p++ = ch;
    }
    length_ += static_cast<size_t>(p - start);
}

template <bool InAttribute> void XmlText::Escape(std::wstring_view text) {
    char* const start = Room(text.size() * MaxEscape);
    char* p = start;
    for (wchar_t w : text) {
        uint32_t c = static_cast<uint32_t>(w);
        if (c == 0) break;
        if (c < 0x80) {
            if (Special<InAttribute>(c))
                p = PutSpecial(p, c);
            else
                *p++ = static_cast<char>(c);
            continue;
        }
        // UTF-8; what is no character (a surrogate, beyond U+10FFFF) becomes U+FFFD.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        // The lead byte depends on the length, and the last six bits are written after the
        // branches for every length. U+00E9 gives C3 A9, U+20AC gives E2 82 AC.
        if (c < 0x800) {
            *p++ = static_cast<char>(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            *p++ = static_cast<char>(0xE0 | (c >> 12));
            *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        } else {
            *p++ = static_cast<char>(0xF0 | (c >> 18));
            *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    length_ += static_cast<size_t>(p - start);
}

void XmlText::AttributeName(std::string_view name) {
    char* p = Room(name.size() + 3);
    p[0] = ' ';
    std::memcpy(p + 1, name.data(), name.size());
    p[name.size() + 1] = '=';
    p[name.size() + 2] = '"';
    length_ += name.size() + 3;
}

// The state is not checked: called after a text or a child, this would print outside the start
// tag.
void XmlText::Attribute(std::string_view name, std::string_view utf8) {
    AttributeName(name);
    Escape<true>(utf8);
    Put("\"");
}

void XmlText::Attribute(std::string_view name, std::wstring_view text) {
    AttributeName(name);
    Escape<true>(text);
    Put("\"");
}

void XmlText::Text(std::string_view utf8) {
    // Ends the start tag without a line break, which would otherwise belong to the text.
    Put(">");
    Escape<false>(utf8);
    state_ = State::Text;
}

void XmlText::Text(std::wstring_view text) {
    Put(">");
    Escape<false>(text);
    state_ = State::Text;
}

// ---- XmlNodeOut ----

XmlNodeOut::XmlNodeOut(pugi::xml_node element) : nodes_{element} {}

void XmlNodeOut::Open(std::string_view name) {
    // pugixml takes NUL-terminated names, hence the copy.
    nodes_.push_back(nodes_.back().append_child(std::string(name).c_str()));
}

void XmlNodeOut::Close() {
    // The node given to the constructor is never popped, so nodes_.back() is valid even after
    // surplus Close calls.
    if (nodes_.size() > 1) nodes_.pop_back();
}

void XmlNodeOut::Attribute(std::string_view name, std::string_view utf8) {
    const std::string key(name);
    pugi::xml_attribute a = nodes_.back().attribute(key.c_str());
    if (!a) a = nodes_.back().append_attribute(key.c_str());
    a.set_value(std::string(utf8).c_str());
}

void XmlNodeOut::Attribute(std::string_view name, std::wstring_view text) {
    Attribute(name, std::string_view(::Text::ToUtf8(text)));
}

void XmlNodeOut::Text(std::string_view utf8) {
    nodes_.back().text().set(std::string(utf8).c_str());
}

void XmlNodeOut::Text(std::wstring_view text) {
    nodes_.back().text().set(::Text::ToUtf8(text).c_str());
}
