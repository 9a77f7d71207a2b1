/*
 * Keeps the project-wide settings and turns their values into the texts of a project file and
 * back. Project() and Places() hand out one shared object, and the readers add load marks to it as
 * they repair values. An attribute goes from pugixml through WideValue, which widens it, to a
 * parser such as TextToIntDef or ModelTime; a bad text then gives a default or a limit, except in
 * TextToFloat, which throws. Writing takes the opposite way through SetAttribute.
 * ResetProjectSettings clears the marks, so it belongs before a load and not after it.
 */
#include "project/projectsettings.h"
#include "project/loadreport.h"

#include "project/timeline.h"

#include "audiofile/timetext.h"
#include "platform/base/numtext.h"
#include "platform/base/text.h"
#include "project/model.h"

#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cwchar>
#include <cwctype>
#include <iterator>
#include <locale.h>
#include <string_view>

namespace {
ProjectSettings& settings = Model().settings;

// Compares in place, without lower-case copies. The loop ends with the shorter text, so the final
// test asks that both are used up: "One" against "On" stops at i = 2 with a character left over
// and is unequal.
bool EqualsNoCase(std::wstring_view a, const wchar_t* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i])))
            return false;
    return i == a.size() && b[i] == 0;
}

// Gives 0 to 15, or -1 for any other character, which makes ParseHex refuse the whole text.
int HexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// Parses all of `s` as hex digits into `out`; false when empty, not hex or too long.
bool ParseHex(std::wstring_view s, uint64_t limit, uint64_t& out) {
    if (s.empty()) return false;
    uint64_t v = 0;
    for (wchar_t c : s) {
        const int d = HexDigit(c);
        if (d < 0) return false;
        v = v * 16 + static_cast<uint64_t>(d);
        // Tested after each digit, so v is within the limit before it is multiplied: with
        // 0xFFFFFFFF, v * 16 + 15 stays below 2^36 and cannot wrap. The limit bounds the value and
        // not the digit count, so leading zeros pass.
        if (v > limit) return false;
    }
    // Written on success alone; a failed parse leaves the caller's variable as it was.
    out = v;
    return true;
}
} // namespace

ProjectSettings& Project() noexcept {
    return settings;
}

// The same object as Project(), seen through its base, so a window that gets the settings as const
// can still change the path and folders.
ProjectPlaces& Places() noexcept {
    return settings;
}

void NoteRangeRepaired() {
    settings.loadErrorFlags |= LoadRangeRepaired;
}

void ResetProjectSettings() {
    // The aspect ratio, channels and aspect correction are Held values: when a reader is
    // registered and one of them really changes here, the caller must already have the edit hold.
    settings.aspectRatio = 16.0 / 9.0;
    settings.volume = 1.0;
    settings.channels = 2;
    // Five seconds, at 10,000,000 ticks a second.
    settings.imageDuration = 50'000'000;
    settings.aspectCorrection = true;
    settings.loadErrorFlags = 0;
    settings.version = L"1.12";
}

// Rounds up from a fraction of about 0.3 instead of 0.5. At 16:9 a height of 480 gives 853.33 +
// 0.7 = 854.03, so 854.
int WidthForHeight(int height) {
    return static_cast<int>(std::trunc(height * settings.aspectRatio + 0.7));
}

// Rounds up only from a fraction of about 0.7, the counterpart of WidthForHeight: 854 at 16:9
// gives 480.375 + 0.3 = 480.675, so 480, the height that width came from.
int HeightForWidth(int width) {
    return static_cast<int>(std::trunc(width / settings.aspectRatio + 0.3));
}

// Found by position, so the repeated words are separate entries: "Video" is at 1 and 11, "Audio"
// at 2 and 10, "Volume" at 21 and 41. Dropping a repeat would shift the words after it and leave a
// null pointer at the end, which the compiler accepts.
const char* const ProjectWords[ProjectWordCount] = {"Any",
                                                    "Video",
                                                    "Audio",
                                                    "Image",
                                                    "Overlay",
                                                    "Caption",
                                                    "Speech",
                                                    "ClipmereProject",
                                                    "1.12",
                                                    "Version",
                                                    "Audio",
                                                    "Video",
                                                    "Folders",
                                                    "Tracks",
                                                    "Track",
                                                    "View",
                                                    "State",
                                                    "Settings",
                                                    "Buttons",
                                                    "Cursor",
                                                    "FileName",
                                                    "Volume",
                                                    "Sections",
                                                    "Section",
                                                    "AspectRatio",
                                                    "Channels",
                                                    "ImageDuration",
                                                    "AspectCorrection",
                                                    "Name",
                                                    "Mute",
                                                    "Row",
                                                    "Solo",
                                                    "Start",
                                                    "Finish",
                                                    "Type",
                                                    "Value",
                                                    "Width",
                                                    "Height",
                                                    "Colour",
                                                    "Enabled",
                                                    "Selected",
                                                    "Volume",
                                                    "On",
                                                    "Off",
                                                    "Yes",
                                                    "No"};

std::wstring BoolToOnOff(bool value) {
    return value ? L"On" : L"Off";
}
std::wstring BoolToYesNo(bool value) {
    return value ? L"Yes" : L"No";
}

// Reads back the output of both BoolToOnOff and BoolToYesNo. Blanks are not trimmed, so " On" is
// false.
bool TextToBool(std::wstring_view text) {
    return EqualsNoCase(text, L"On") || EqualsNoCase(text, L"Yes");
}

std::wstring IntToText(int value) {
    return NumText::WFormat(static_cast<int64_t>(value));
}

// Trims white space, takes off one sign, then chooses the number base by prefix. The value is
// built in 64 bits, so the sign and the int limits can be applied at the end without overflow.
int TextToIntDef(std::wstring_view text, int def) {
    std::wstring_view s = text;
    while (!s.empty() && std::iswspace(static_cast<wint_t>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::iswspace(static_cast<wint_t>(s.back())))
        s.remove_suffix(1);
    bool negative = false;
    // The sign comes off before the prefix is looked at, so "-$10" is read as -16.
    if (!s.empty() && (s.front() == L'-' || s.front() == L'+')) {
        negative = s.front() == L'-';
        s.remove_prefix(1);
    }
    int64_t magnitude = 0;
    if (!s.empty() && s.front() == L'$') {
        uint64_t v;
        if (!ParseHex(s.substr(1), 0xFFFFFFFFull, v)) return def;
        // Hexadecimal texts give the 32-bit pattern ($FFFFFFFF is -1).
        magnitude = static_cast<int32_t>(static_cast<uint32_t>(v));
    } else if (s.size() > 2 && s[0] == L'0' && (s[1] == L'x' || s[1] == L'X')) {
        uint64_t v;
        if (!ParseHex(s.substr(2), 0xFFFFFFFFull, v)) return def;
        // The same 32-bit pattern as for "$", so "0xFFFFFFFF" is -1 and "-0xFFFFFFFF" is 1.
        magnitude = static_cast<int32_t>(static_cast<uint32_t>(v));
    } else {
        // One sign is already gone; a second one, as in "--5", is refused here and not left to the
        // number parser.
        if (s.empty() || s.front() == L'-' || s.front() == L'+') return def;
        const auto v = NumText::ParseInt(s);
        // Lets 2147483648 through for now, because "-2147483648" is a valid int with that
        // magnitude.
        if (!v || *v > 0x80000000LL) return def;
        magnitude = *v;
    }
    const int64_t value = negative ? -magnitude : magnitude;
    // Refuses what the looser test above let pass: "2147483648" without a minus, and also
    // "-$80000000", whose pattern is already negative and turns into +2147483648.
    if (value < INT32_MIN || value > INT32_MAX) return def;
    return static_cast<int>(value);
}

std::wstring FloatToText(double value, int precision) {
    return NumText::WFormatFixed(value, precision < 0 ? 6 : precision);
}

double TextToFloatDef(const std::wstring& text, double def) {
    const auto v = NumText::ParseDouble(text);
    return v ? *v : def;
}

double TextToFloat(std::wstring_view text) {
    const auto v = NumText::ParseDouble(text);
    // The error takes its own copy of the text, since the view may point into a WideValue that is
    // gone by the time the error is caught, as with ReadNumberText.
    if (!v) throw ConvertError(std::wstring(text));
    return *v;
}

std::wstring ColourToText(uint32_t argb) {
    static const wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring out = L"#";
    // Goes from the top four bits down and keeps leading zeros, so 0x00FF8000 becomes "#00FF8000".
    // TextToColour relies on this fixed length of nine characters.
    for (int shift = 28; shift >= 0; shift -= 4)
        out += digits[(argb >> shift) & 0xF];
    return out;
}

uint32_t TextToColour(std::wstring_view text, uint32_t def) {
    // Colours are always written with eight digits; anything shorter (a colour name such as
    // "red", whose tail happens to be hex) is not a colour text.
    if (text.size() < 9) return def;
    uint64_t v;
    // Eight hex digits cannot exceed the limit, so only a character that is not hex fails here.
    // "#80FF0000" gives 0x80FF0000.
    if (!ParseHex(text.substr(1, 8), 0xFFFFFFFFull, v)) return def;
    return static_cast<uint32_t>(v);
}

int ScanText(const std::wstring& text, const wchar_t* format, ...) {
    // The scan must not follow the process locale (Qt sets it from the environment).
    locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    // Switches the locale of the calling thread alone. If no "C" locale could be made, the scan
    // runs in the current one.
    locale_t previous = c ? uselocale(c) : static_cast<locale_t>(nullptr);
    va_list args;
    va_start(args, format);
    const int n = std::vswscanf(text.c_str(), format, args);
    va_end(args);
    if (c) {
        // The earlier locale goes back first, because a locale must not be freed while a thread
        // still uses it.
        uselocale(previous);
        freelocale(c);
    }
    // The scan gives a negative result when the text ends before the first field; callers get 0
    // for that and need no separate test.
    return n < 0 ? 0 : n;
}

std::wstring FromXml(const char* utf8) {
    return Text::FromUtf8(utf8 ? utf8 : "");
}
std::string ToXml(const std::wstring& text) {
    return Text::ToUtf8(text);
}

pugi::xml_node FindChildNode(pugi::xml_node node, const char* name) {
    return node.child(name);
}

// Needs no test for a missing child: pugixml answers with an empty node, whose text is "", so
// absent and empty look the same to the caller.
std::wstring ReadChildText(pugi::xml_node node, const char* child) {
    return FromXml(node.child(child).text().get());
}

std::wstring ReadChildAttribute(pugi::xml_node node, const char* child, const char* attribute) {
    return FromXml(node.child(child).attribute(attribute).value());
}

std::wstring ReadAttribute(pugi::xml_node node, const char* attribute) {
    return FromXml(node.attribute(attribute).value());
}

namespace {

// An attribute value as wide text. Short ASCII values (numbers, times, colours, words: nearly
// every attribute) are widened on the stack into the characters the full conversion gives, so
// reading a project of many sections makes no heap text per number it reads.
class WideValue {
public:
    explicit WideValue(const char* utf8) {
        if (!utf8) utf8 = "";
        size_t i = 0;
        // Stops one place short of the buffer's end to keep room for the terminator: 47 characters
        // still fit, while a text of 48 takes the full conversion.
        for (; i + 1 < std::size(ascii_) && utf8[i] > 0; ++i)
            ascii_[i] = static_cast<wchar_t>(utf8[i]);
        if (utf8[i] == 0) {
            ascii_[i] = 0;
            text_ = {ascii_, i};
        } else {
            // Starts again from the first byte, so the characters already widened into the buffer
            // do not matter.
            long_ = FromXml(utf8);
            text_ = long_;
        }
    }
    // The view points into this object's own buffer or string; a member-by-member copy would still
    // look into the original.
    WideValue(const WideValue&) = delete;
    WideValue& operator=(const WideValue&) = delete;

    // Null-terminated.
    [[nodiscard]] const wchar_t* c_str() const noexcept { return text_.data(); }
    // Valid only as long as this object. The readers below use it within one expression, where the
    // temporary is still alive.
    [[nodiscard]] std::wstring_view View() const noexcept { return text_; }

private:
    wchar_t ascii_[48];
    std::wstring long_;
    std::wstring_view text_;
};

// Times of a project file stay within the model's own range, 0 to the timeline's 768 hours: a
// time beyond it (a damaged or hostile file) is brought back to it and the load marked.
// The times a project file holds are written as seconds with seven decimals: read exactly in
// whole ticks, they give the ticks the general parser gives (a whole number of ticks is far
// from a rounding edge). Any other form goes to the general parser.
bool PlainSecondsToTicks(std::wstring_view text, Ticks& ticks) {
    size_t i = 0;
    Ticks whole = 0;
    // At most nine digits keep the tick count below 10^16, well within 64 bits. A tenth digit ends
    // the loop and is refused further down.
    for (; i < text.size() && i < 9 && text[i] >= L'0' && text[i] <= L'9'; ++i)
        whole = whole * 10 + (text[i] - L'0');
    if (i == 0) return false;
    Ticks fraction = 0;
    int decimals = 0;
    if (i < text.size() && text[i] == L'.') {
        for (++i; i < text.size() && decimals < 7 && text[i] >= L'0' && text[i] <= L'9'; ++i) {
            fraction = fraction * 10 + (text[i] - L'0');
            ++decimals;
        }
        if (decimals == 0) return false;
    }
    // Anything left over, such as an eighth decimal or a colon, refuses the text, and `ticks`
    // stays unset.
    if (i != text.size()) return false;
    // Pads to seven decimals: "1.5" has fraction 5, which becomes 5,000,000, and the result is
    // 15,000,000 ticks.
    for (int d = decimals; d < 7; ++d)
        fraction *= 10;
    ticks = whole * 10'000'000 + fraction;
    return true;
}

Ticks ModelTime(const WideValue& text) {
    Ticks t;
    if (!PlainSecondsToTicks(text.View(), t)) t = SecondsToTicks(TextToSeconds(text.c_str()));
    // Both limits are themselves allowed. A text of "2764801.0000000", one second past 768 hours,
    // is marked and becomes TimelineEnd.
    if (t >= 0 && t <= TimelineEnd) return t;
    Project().loadErrorFlags |= LoadValueRepaired;
    return t < 0 ? 0 : TimelineEnd;
}

} // namespace

bool ReadChildBoolAttribute(pugi::xml_node node, const char* child, const char* attribute) {
    const WideValue text(node.child(child).attribute(attribute).value());
    return EqualsNoCase(text.View(), L"On") || EqualsNoCase(text.View(), L"Yes");
}

Ticks ReadTimeAttribute(pugi::xml_node node, const char* attribute) {
    return ModelTime(WideValue(node.attribute(attribute).value()));
}

Ticks ReadChildTimeAttribute(pugi::xml_node node, const char* child, const char* attribute) {
    return ModelTime(WideValue(node.child(child).attribute(attribute).value()));
}

double ReadFloatAttribute(pugi::xml_node node, const char* attribute, double def) {
    const auto v = NumText::ParseDouble(WideValue(node.attribute(attribute).value()).View());
    return v ? *v : def;
}

int ReadIntAttribute(pugi::xml_node node, const char* attribute, int def) {
    return TextToIntDef(WideValue(node.attribute(attribute).value()).View(), def);
}

bool ReadBoolAttribute(pugi::xml_node node, const char* attribute) {
    return TextToBool(WideValue(node.attribute(attribute).value()).View());
}

uint32_t ReadColourAttribute(pugi::xml_node node, const char* attribute, uint32_t def) {
    return TextToColour(WideValue(node.attribute(attribute).value()).View(), def);
}

// Has no default: an empty or missing element raises ConvertError, so the caller must be ready for
// it.
double ReadNumberText(pugi::xml_node node) {
    return TextToFloat(WideValue(node.text().get()).View());
}

void SetAttribute(pugi::xml_node node, const char* attribute, const std::wstring& value) {
    pugi::xml_attribute a = node.attribute(attribute);
    // An attribute already there is reused, so setting a value twice does not write the name
    // twice.
    if (!a) a = node.append_attribute(attribute);
    // Most values (numbers, times, colours, words) are short ASCII texts: copied across on the
    // stack, they give the same bytes as the full conversion.
    char ascii[64];
    // Strictly less, so that the terminator still fits after at most 63 characters.
    if (value.size() < sizeof ascii) {
        size_t i = 0;
        for (; i < value.size() && value[i] > 0 && value[i] < 0x80; ++i)
            ascii[i] = static_cast<char>(value[i]);
        // One character outside ASCII, or a zero inside the text, ends the loop early and sends
        // the whole value to the full conversion. pugixml copies the text it is given, so the
        // stack buffer may go away.
        if (i == value.size()) {
            ascii[i] = '\0';
            a.set_value(ascii);
            return;
        }
    }
    a.set_value(ToXml(value).c_str());
}
