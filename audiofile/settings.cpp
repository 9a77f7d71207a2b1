/*
 * Stores named settings as typed values under a path of branches, either in the registry or in one
 * XML file beside the program. The first object constructed decides which store the process uses,
 * and later objects follow that choice. In the XML case each object holds its own position in one
 * shared document, which the first object loads and which is written back when an object closes
 * after a change. Most types are turned into text and share the same reading and writing path;
 * integers and binary values use the registry's own types when that store is in use.
 */
#include "audiofile/settings.h"
#include "platform/base/regularfile.h"

#include "platform/base/numtext.h"
#include "platform/base/text.h"
#include "platform/core/atomicfile.h"
#include "platform/core/error.h"
#include "platform/core/paths.h"
#include "platform/registry/registry.h"
#include "platform/registry/salvage.h"

#include <pugixml.hpp>

#include <bit>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace {

constexpr wchar_t kRegistryRoot[] = L"Software\\Brevix\\Clipmere";
// These four names are the layout of the portable file: nested Branch elements under the root,
// each holding Value elements, both identified by their Name attribute. Changing one makes
// existing files unreadable, and a file without the root element is refused.
constexpr const char* kRoot = "ClipmereRegistry";
constexpr const char* kBranch = "Branch";
constexpr const char* kValue = "Value";
constexpr const char* kName = "Name";

// ---------------------------------------------------------------------------------------------
// Which store the process uses, decided on the first construction.

struct StoreChoice {
    // Until this is set, portable and file hold no answer; DecidePortable fills both and sets it
    // last.
    bool decided = false;
    bool portable = false;
    std::wstring file;        // the portable file (also when not portable, for the record)
    std::wstring testingFile; // set by tests in place of the program's own ".xml" file
};

StoreChoice& Choice() {
    static StoreChoice choice;
    return choice;
}

// The program's file name with its extension replaced by ".xml" (added when it has none).
std::wstring PortableFileName() {
    const std::wstring program = Platform::ProgramPath();
    const size_t slash = program.rfind(L'/');
    const size_t dot = program.rfind(L'.');
    // Without a slash, npos + 1 wraps to 0, so the test still works. A dot in a directory name or
    // at the start of the file name is no extension: "/opt/clip.bin" gives "/opt/clip.xml",
    // "/opt/app.d/clip" gives "/opt/app.d/clip.xml", and "/opt/.clip" gives "/opt/.clip.xml".
    const bool hasExtension = dot != std::wstring::npos && dot > slash + 1;
    return (hasExtension ? program.substr(0, dot) : program) + L".xml";
}

// Tests the file once and keeps the answer, so a file that appears or vanishes later does not
// switch stores halfway through a run. The open has no create flag, so a missing file stays
// missing and means the registry.
bool DecidePortable() {
    StoreChoice& c = Choice();
    if (!c.decided) {
        c.file = c.testingFile.empty() ? PortableFileName() : c.testingFile;
        // Portable when the file exists and this user may both read and write it.
        const int fd = open(Text::ToUtf8(c.file).c_str(), O_RDWR | O_CLOEXEC);
        c.portable = fd >= 0;
        if (fd >= 0) close(fd);
        c.decided = true;
    }
    return c.portable;
}

// ---------------------------------------------------------------------------------------------
// The shared portable document.

struct PortableDocument {
    pugi::xml_document doc;
    bool loaded = false;
    // Set by XMLRegistry::Write and by loading a damaged file, cleared by a successful save. It
    // covers the whole document, so one object's save also writes what the others changed.
    bool modified = false;
    pugi::xml_encoding encoding = pugi::encoding_utf16_le;
};

PortableDocument& Portable() {
    static PortableDocument document;
    return document;
}

void NewDocument(PortableDocument& d) {
    d.doc.reset();
    pugi::xml_node declaration = d.doc.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-16";
    d.doc.append_child(kRoot);
    d.encoding = pugi::encoding_utf16_le;
}

void LoadDocument(PortableDocument& d, const std::wstring& file) {
    // Set before reading, so the file is parsed once per process whatever the outcome; later
    // objects use the document in memory.
    d.loaded = true;
    d.modified = false;
    // Only a regular file is read: a FIFO or a device in its place would block or never end.
    std::string bytes;
    const bool read = RegularFile::ReadAll(Text::ToUtf8(file), bytes);
    pugi::xml_parse_result result;
    // The declaration is kept so that it is written back with the document. Text made only of
    // blanks is kept when it is an element's sole content, otherwise a setting whose value is a
    // single space would come back empty.
    if (read)
        result = d.doc.load_buffer(bytes.data(), bytes.size(),
                                   pugi::parse_default | pugi::parse_declaration |
                                       pugi::parse_ws_pcdata_single);
    if (bytes.empty()) {
        // The modified flag stays false here, so the empty file is left as it is until a value is
        // really written.
        NewDocument(d); // replaces the empty file on the next save
        return;
    }
    // Saved again in the encoding it came in.
    switch (result.encoding) {
    case pugi::encoding_utf16_le:
    case pugi::encoding_utf16_be:
        d.encoding = result.encoding;
        break;
    default:
        d.encoding = pugi::encoding_utf8;
        break;
    }
    if (!result) {
        // A damaged file: what could be read stays, the file is kept beside the new one and the
        // user is told once. The document is written back at the next save, so the program
        // stays portable.
        if (!Registry::KeepReadable(d.doc, kRoot, {kBranch, kValue})) {
            // NewDocument switches to UTF-16, so the encoding found in the damaged file is held
            // here and put back afterwards.
            const pugi::xml_encoding encoding = d.encoding;
            NewDocument(d);
            d.encoding = encoding;
        }
        d.modified = true;
        Registry::ReportUnreadable(file, Registry::SetAsideUnreadable(file));
    }
}

// Name comparison is exact in the portable file.
pugi::xml_node FindNamed(pugi::xml_node parent, const char* element, const std::string& name) {
    // Of several elements with the same name the first in document order wins. A missing Name
    // attribute reads as empty text, so such an element answers to the empty name.
    for (pugi::xml_node child : parent.children(element))
        if (name == child.attribute(kName).value()) return child;
    return {};
}

// Empty parts are dropped, so doubled, leading and trailing backslashes do no harm: "A\\B\" gives
// A and B. An empty path gives no parts, which leaves OpenKey at the root.
std::vector<std::wstring> SplitPath(const std::wstring& path) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::wstring JoinPath(const std::wstring& base, const std::wstring& branch) {
    if (base.empty()) return branch;
    if (branch.empty()) return base;
    return base + L"\\" + branch;
}

// ---------------------------------------------------------------------------------------------
// Value texts, shared by both stores.

const char kHexDigits[] = "0123456789ABCDEF";

int HexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    return -1;
}

// Two upper-case digits a byte, high half first: the bytes 15 and 160 become "0FA0". With a count
// of 0 the data pointer is not read.
std::wstring ToHex(const void* data, size_t bytes) {
    std::wstring text;
    text.reserve(bytes * 2);
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i) {
        text += static_cast<wchar_t>(kHexDigits[p[i] >> 4]);
        text += static_cast<wchar_t>(kHexDigits[p[i] & 15]);
    }
    return text;
}

// Bytes from hexadecimal text, two digits a byte, stopping at the first pair that is not
// hexadecimal or after `limit` bytes.
std::vector<unsigned char> FromHex(const std::wstring& text, size_t limit) {
    std::vector<unsigned char> bytes;
    // An odd digit at the end has no partner and is ignored: "41424" gives the two bytes 0x41 and
    // 0x42.
    for (size_t i = 0; i + 1 < text.size() && bytes.size() < limit; i += 2) {
        const int hi = HexDigit(text[i]);
        const int lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) break;
        bytes.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return bytes;
}

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r';
}

// Reads integers from `text` laid out like `pattern`, in the manner of the C scanner: '%' is
// one decimal integer (leading blanks skipped, optional sign), a blank matches any run of
// blanks, anything else must match itself. Text after the pattern is ignored. False unless
// every integer converts and fits 32 bits.
bool ScanIntegers(const std::wstring& text, const wchar_t* pattern, int* out) {
    // With the pattern "(%, %)", the text "(10,-5)" gives 10 and -5, since a blank in the pattern
    // also matches no blanks at all. "(10 , 5)" fails, because the comma must follow the number
    // directly.
    size_t pos = 0;
    int field = 0;
    for (const wchar_t* p = pattern; *p; ++p) {
        if (*p == L' ') {
            while (pos < text.size() && IsBlank(text[pos]))
                ++pos;
        } else if (*p == L'%') {
            while (pos < text.size() && IsBlank(text[pos]))
                ++pos;
            bool negative = false;
            if (pos < text.size() && (text[pos] == L'-' || text[pos] == L'+'))
                negative = text[pos++] == L'-';
            int64_t value = 0;
            size_t digits = 0;
            while (pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9') {
                value = value * 10 + (text[pos++] - L'0');
                // Stopping at the eleventh digit keeps the 64-bit value from overflowing before
                // the range check below. Leading zeros count as digits too.
                if (++digits > 10) return false;
            }
            if (digits == 0) return false;
            if (negative) value = -value;
            if (value < INT32_MIN || value > INT32_MAX) return false;
            // The array needs one slot for each '%' in the pattern. Numbers are stored as they are
            // found, so after a false result it may be partly filled and must not be used.
            out[field++] = static_cast<int>(value);
        } else {
            if (pos >= text.size() || text[pos] != *p) return false;
            ++pos;
        }
    }
    return true;
}

std::wstring IntText(int value) {
    return NumText::WFormat(static_cast<int64_t>(value));
}

// Only the text is folded to lower case, and only A to Z, so the word must be given in lower case.
// The final length test rejects text that merely begins with the word.
bool EqualsNoCase(const std::wstring& text, const wchar_t* word) {
    size_t i = 0;
    for (; word[i]; ++i) {
        if (i >= text.size()) return false;
        wchar_t c = text[i];
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
        if (c != word[i]) return false;
    }
    return i == text.size();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// XMLRegistry: one position in the shared portable document.

class XMLRegistry {
public:
    explicit XMLRegistry(std::wstring fileName) : fileName_(std::move(fileName)) {
        PortableDocument& d = Portable();
        if (!d.loaded) LoadDocument(d, fileName_);
        root_ = d.doc.child(kRoot);
        // Reached when the file is well-formed XML with a different root element. The document
        // stays marked as loaded, so later constructions throw as well.
        if (!root_) throw Platform::Error(L"Invalid Brevix registry XML file.");
        node_ = root_;
    }

    // Walks the path's parts from the root, creating each missing branch.
    void OpenKey(const std::wstring& path) {
        pugi::xml_node node = root_;
        for (const auto& part : SplitPath(path)) {
            const std::string name = Text::ToUtf8(part);
            pugi::xml_node child = FindNamed(node, kBranch, name);
            if (!child) {
                // Adding a branch does not mark the document as modified: merely opening a missing
                // path causes no save, and the new branch reaches the file along with the next
                // real change.
                child = node.append_child(kBranch);
                child.append_attribute(kName) = name.c_str();
            }
            node = child;
        }
        node_ = node;
    }

    // A value that exists with no text gives an empty string, while nullopt means there is no such
    // value; callers use the difference to choose the default.
    std::optional<std::wstring> Read(const std::wstring& name) const {
        pugi::xml_node value = FindNamed(node_, kValue, Text::ToUtf8(name));
        if (!value) return std::nullopt;
        return Text::FromUtf8(value.text().get());
    }

    void Write(const std::wstring& name, const std::wstring& text) {
        const std::string utf8 = Text::ToUtf8(name);
        pugi::xml_node value = FindNamed(node_, kValue, utf8);
        const std::string utf8Text = Text::ToUtf8(text);
        if (value && utf8Text == value.text().get()) return; // unchanged: nothing to save
        if (!value) {
            value = node_.append_child(kValue);
            value.append_attribute(kName) = utf8.c_str();
        }
        value.text().set(utf8Text.c_str());
        Portable().modified = true;
    }

    void ValueNames(std::vector<std::wstring>& list) const {
        for (pugi::xml_node value : node_.children(kValue))
            list.push_back(Text::FromUtf8(value.attribute(kName).value()));
    }

    // Writes the shared document to the file when it changed. The file is replaced whole.
    bool Save() {
        PortableDocument& d = Portable();
        if (!d.modified) return true;
        std::ostringstream out;
        unsigned flags = pugi::format_indent;
        // The mark at the start records the byte order of UTF-16 text, by which the next load
        // recognises the encoding.
        if (d.encoding != pugi::encoding_utf8) flags |= pugi::format_write_bom;
        d.doc.save(out, "", flags, d.encoding);
        // On failure the modified flag stays set, so the next save by any object tries again.
        if (Platform::WriteFileAtomically(fileName_, out.str()) != 0) return false;
        d.modified = false;
        return true;
    }

private:
    std::wstring fileName_;
    // Both nodes are handles into the shared document, not copies, and become invalid when that
    // document is reset.
    pugi::xml_node root_;
    pugi::xml_node node_;
};

// ---------------------------------------------------------------------------------------------
// BXRegistry

BXRegistry::BXRegistry(const std::wstring& branch) : BXRegistry(std::wstring(), branch) {}

// Exactly one of xml_ and key_ is made. The registry path starts with the program's own root, the
// portable path does not, as the file belongs to the program: base "Player" and branch "Eq" give
// "Software\Brevix\Clipmere\Player\Eq" or just "Player\Eq".
BXRegistry::BXRegistry(const std::wstring& base, const std::wstring& branch) {
    portable_ = DecidePortable();
    if (portable_) {
        basePath_ = base;
        xml_ = std::make_unique<XMLRegistry>(Choice().file);
    } else {
        basePath_ = JoinPath(kRegistryRoot, base);
        key_ = std::make_unique<Registry::Key>();
    }
    OpenKey(branch);
}

// The result of Close is lost here, so a caller who must know whether the settings were saved
// calls Close first.
BXRegistry::~BXRegistry() {
    Close();
}

// The branch is taken from the base path, not from the current position: opening "A" and then "B"
// ends at B under the base, not at A\B.
void BXRegistry::OpenKey(const std::wstring& branch) {
    currentPath_ = JoinPath(basePath_, branch);
    if (xml_) {
        xml_->OpenKey(currentPath_);
    } else if (key_) {
        key_->Close();
        // A read-only store simply finds no key when it is missing.
        key_->Open(currentPath_, writable_);
    }
}

// Afterwards neither store is held: reads give their defaults, writes do nothing, and a second
// call returns true.
bool BXRegistry::Close() {
    bool saved = true;
    if (xml_) {
        saved = xml_->Save();
        xml_.reset();
    }
    if (key_) {
        saved = key_->Close();
        key_.reset();
    }
    return saved;
}

std::optional<std::wstring> BXRegistry::ReadText(const std::wstring& name) {
    if (xml_) return xml_->Read(name);
    if (key_) return key_->ReadString(name);
    return std::nullopt;
}

void BXRegistry::WriteText(const std::wstring& name, const std::wstring& value) {
    if (xml_)
        xml_->Write(name, value);
    else if (key_)
        key_->WriteString(name, value);
}

std::wstring BXRegistry::ReadString(const std::wstring& name, const std::wstring& defaultValue) {
    return ReadText(name).value_or(defaultValue);
}

// The registry holds a native integer, the portable file decimal text. Text that is no number or
// does not fit 32 bits gives the default instead of being cut down.
int BXRegistry::ReadInteger(const std::wstring& name, int defaultValue) {
    if (key_) return key_->ReadInteger(name).value_or(defaultValue);
    const auto text = ReadText(name);
    if (!text) return defaultValue;
    const auto number = NumText::ParseInt(*text);
    if (!number || *number < INT32_MIN || *number > INT32_MAX) return defaultValue;
    return static_cast<int>(*number);
}

double BXRegistry::ReadFloat(const std::wstring& name, double defaultValue) {
    unsigned char bytes[8];
    // The registry keeps a float as a binary value of exactly 8 bytes; in the portable file the
    // first 8 bytes of the value's text make the double.
    if (key_ && ReadBinary(name, nullptr, 0) != 8) return defaultValue;
    if (ReadBinary(name, bytes, 8) != 8) return defaultValue;
    // Stored lowest byte first, whatever the machine's own order.
    uint64_t bits = 0;
    // Starts with the last byte, which is the highest, so each shift moves the earlier ones up
    // into place.
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | bytes[i];
    const double value = std::bit_cast<double>(bits);
    // A stored NaN or infinity is never a usable setting.
    return std::isfinite(value) ? value : defaultValue;
}

// Missing or empty text gives the default. Any other text that is neither "yes" in some letter
// case nor a non-zero number gives false, even when the default is true.
bool BXRegistry::ReadBool(const std::wstring& name, bool defaultValue) {
    const std::wstring text = ReadText(name).value_or(std::wstring());
    if (text.empty()) return defaultValue;
    if (EqualsNoCase(text, L"yes")) return true;
    const auto number = NumText::ParseInt(text);
    return number && *number != 0;
}

BXPoint BXRegistry::ReadPoint(const std::wstring& name, const BXPoint& defaultValue) {
    const auto text = ReadText(name);
    int v[2];
    if (!text || !ScanIntegers(*text, L"(%, %)", v)) return defaultValue;
    return {v[0], v[1]};
}

// The order is left, top, right, bottom, as WriteRect puts them: "(0, 0)-(640, 480)". One bad
// number rejects the whole value, so a stored rectangle is never mixed with the default.
BXRect BXRegistry::ReadRect(const std::wstring& name, const BXRect& defaultValue) {
    const auto text = ReadText(name);
    int v[4];
    if (!text || !ScanIntegers(*text, L"(%, %)-(%, %)", v)) return defaultValue;
    return {v[0], v[1], v[2], v[3]};
}

// Reads up to eight hexadecimal digits, which just fill 32 bits, and stops at the first other
// character: "FF" gives 255. Without a single digit the default is returned.
uint32_t BXRegistry::ReadColor(const std::wstring& name, uint32_t defaultValue) {
    const auto text = ReadText(name);
    if (!text) return defaultValue;
    size_t pos = 0;
    while (pos < text->size() && IsBlank((*text)[pos]))
        ++pos;
    uint32_t value = 0;
    int digits = 0;
    for (; pos < text->size() && digits < 8; ++pos, ++digits) {
        const int d = HexDigit((*text)[pos]);
        if (d < 0) break;
        value = value * 16 + static_cast<uint32_t>(d);
    }
    return digits > 0 ? value : defaultValue;
}

// With a null buffer nothing is copied and the result is the full stored size, which ReadFloat
// uses as a check. Otherwise at most `size` bytes are copied and their number is returned. A
// missing value and an empty one both give 0.
int BXRegistry::ReadBinary(const std::wstring& name, void* buffer, int size) {
    const size_t limit = buffer ? static_cast<size_t>(size > 0 ? size : 0) : SIZE_MAX;
    std::vector<unsigned char> bytes;
    if (xml_) {
        const auto text = xml_->Read(name);
        if (!text) return 0;
        bytes = FromHex(*text, limit);
    } else if (key_) {
        auto stored = key_->ReadBinary(name);
        if (!stored) return 0;
        bytes.assign(stored->begin(), stored->begin() + std::min(stored->size(), limit));
    }
    if (buffer && !bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
    return static_cast<int>(std::min<size_t>(bytes.size(), INT32_MAX));
}

void BXRegistry::WriteString(const std::wstring& name, const std::wstring& value) {
    WriteText(name, value);
}

void BXRegistry::WriteInteger(const std::wstring& name, int value) {
    if (key_)
        key_->WriteInteger(name, value);
    else
        WriteText(name, IntText(value));
}

// Writes the lowest byte first to match ReadFloat: 1.0 has the bits 3FF0000000000000 and appears
// in the portable file as "000000000000F03F".
void BXRegistry::WriteFloat(const std::wstring& name, double value) {
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
    WriteBinary(name, bytes, 8);
}

void BXRegistry::WriteBool(const std::wstring& name, bool value) {
    WriteText(name, value ? L"1" : L"0");
}

// The text must keep to the pattern ReadPoint scans, with no blank before the comma.
void BXRegistry::WritePoint(const std::wstring& name, const BXPoint& value) {
    WriteText(name, L"(" + IntText(value.X) + L", " + IntText(value.Y) + L")");
}

void BXRegistry::WriteRect(const std::wstring& name, const BXRect& value) {
    WriteText(name, L"(" + IntText(value.Left) + L", " + IntText(value.Top) + L")-(" +
                        IntText(value.Right) + L", " + IntText(value.Bottom) + L")");
}

// Fills the eight places from the right, four bits at a time, so short values keep their leading
// zeros: 0xFF8040 becomes "00FF8040".
void BXRegistry::WriteColor(const std::wstring& name, uint32_t value) {
    std::wstring text(8, L'0');
    for (int i = 7; i >= 0; --i, value >>= 4)
        text[i] = static_cast<wchar_t>(kHexDigits[value & 15]);
    WriteText(name, text);
}

// A negative size counts as 0 and stores an empty value.
void BXRegistry::WriteBinary(const std::wstring& name, const void* data, int size) {
    const size_t bytes = size > 0 ? static_cast<size_t>(size) : 0;
    if (xml_)
        xml_->Write(name, ToHex(data, bytes));
    else if (key_)
        key_->WriteBinary(name, data, bytes);
}

// Names are appended and the list is not cleared first. Only values directly at the current
// position are listed, not those in branches below it.
void BXRegistry::GetValueNames(std::vector<std::wstring>& list) {
    if (xml_) {
        xml_->ValueNames(list);
    } else if (key_) {
        for (auto& n : key_->ValueNames())
            list.push_back(std::move(n));
    }
}

// Makes the next construction choose and load afresh; an empty name goes back to the program's own
// file. No object using the portable document may still be open, since its nodes point into the
// document reset here. The encoding needs no reset because each load sets it.
void BXRegistry::ResetForTesting(const std::wstring& portableFile) {
    StoreChoice& c = Choice();
    c = StoreChoice();
    c.testingFile = portableFile;
    PortableDocument& d = Portable();
    d.doc.reset();
    d.loaded = false;
    d.modified = false;
}
