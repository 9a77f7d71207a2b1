/*
 * Supplies the shared code behind the plug-in interface: destructors, settings transfers that
 * throw, a format list that owns its entries, host questions and text copies. Listed formats are
 * held through Owned, which frees an object by its own Release. A ustring treats its wide text as
 * the master; changes go through Assign or Clear, which drop the UTF-8 and ANSI forms so that the
 * next request rebuilds them from the new text.
 */
#include "audiofile/plugin/bap.h"

#include <cwchar>

#include "platform/base/text.h"

namespace Bbase {

PluginObject::~PluginObject() = default;

// A null stream or negative count throws just as a failed transfer does, so callers have one
// failure path.
void TransferOrThrow(SettingsStream* stream, void* buffer, int bytes) {
    if (!stream || bytes < 0 || !stream->Transfer(buffer, bytes)) throw ConfigException{};
}

} // namespace Bbase

namespace Bap {

Format::~Format() = default;
List::~List() = default;
MetadataItem::~MetadataItem() = default;
Metadata::~Metadata() = default;
Host::~Host() = default;

Format* OwnedFormatList::Item(int index) const {
    // count is a public field that a caller could alter, so the index is also checked against the
    // real vector size.
    if (index < 0 || index >= count || static_cast<size_t>(index) >= items_.size()) return nullptr;
    return items_[static_cast<size_t>(index)].get();
}

bool OwnedFormatList::Add(Format* format) {
    if (!format) return false;
    Bbase::Owned<Format> owned(format);
    try {
        items_.push_back(std::move(owned));
    } catch (...) {
        return false; // `owned` was moved only on success; the format is released either way
    }
    count = static_cast<int>(items_.size());
    return true;
}

int AskHost(Host* host, const wchar_t* message) {
    if (!host) return AskGoOn;
    return host->Ask(message, 3, AskGoOn);
}

std::wstring AcmMissingQuestion(unsigned formatTag) {
    static constexpr wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring hex;
    unsigned v = formatTag;
    // Digits come lowest first and are put in front; the loop runs once even for 0. Tag 0x55 gives
    // "55", padded below to "0055".
    do {
        hex.insert(hex.begin(), digits[v & 0xF]);
        v >>= 4;
    } while (v != 0);
    while (hex.size() < 4)
        hex.insert(hex.begin(), L'0');
    std::wstring text = Question::AcmMissing;
    const size_t at = text.find(L"%04X");
    // replace throws if the pattern is not found, so the question text must keep its "%04X".
    text.replace(at, 4, hex);
    return text;
}

} // namespace Bap

std::unique_ptr<wchar_t[]> WideDup(const wchar_t* text) {
    if (!text) return nullptr;
    const size_t n = std::wcslen(text);
    std::unique_ptr<wchar_t[]> copy(new wchar_t[n + 1]);
    std::wmemcpy(copy.get(), text, n + 1);
    return copy;
}

size_t WideLen(const wchar_t* text) noexcept {
    return text ? std::wcslen(text) : 0;
}

// ---- ustring

namespace {

// Copies by size, so zeros inside the text survive, and adds the terminator itself.
template <class C> std::unique_ptr<C[]> CopyOut(const std::basic_string<C>& text) {
    std::unique_ptr<C[]> copy(new C[text.size() + 1]);
    std::char_traits<C>::copy(copy.get(), text.data(), text.size());
    copy[text.size()] = C();
    return copy;
}

} // namespace

ustring::ustring(const wchar_t* text) {
    Assign(text, WideLen(text));
}

ustring::ustring(const std::wstring& text) {
    Assign(text.c_str(), text.size());
}

ustring::ustring(const char* text, bool utf8) {
    if (!text) return;
    std::wstring wide;
    if (utf8) {
        if (!Text::FromUtf8Strict(text, wide)) return;
    } else {
        wide = Text::FromAnsi(text);
    }
    Assign(wide.c_str(), wide.size());
}

ustring::ustring(const ustring& other) {
    Assign(other.wide_.get(), other.length_);
}

ustring& ustring::operator=(const ustring& other) {
    if (this != &other) Assign(other.wide_.get(), other.length_);
    return *this;
}

ustring& ustring::operator=(const wchar_t* text) {
    Assign(text, WideLen(text));
    return *this;
}

ustring& ustring::operator=(const std::wstring& text) {
    Assign(text.c_str(), text.size());
    return *this;
}

ustring& ustring::operator=(const char* ansi) {
    const std::wstring wide = ansi ? Text::FromAnsi(ansi) : std::wstring();
    Assign(wide.c_str(), wide.size());
    return *this;
}

// The text may be our own buffer, so it is copied before anything is freed.
void ustring::Assign(const wchar_t* text, size_t length) {
    std::unique_ptr<wchar_t[]> copy;
    // A failed allocation throws here, before Clear, so the old text survives it.
    if (text && length > 0) copy = CopyOut(std::wstring(text, length));
    Clear();
    wide_ = std::move(copy);
    length_ = wide_ ? length : 0;
}

const char* ustring::Utf8() {
    // Length 0 goes with a null wide_, so this also keeps a null pointer out of the conversion.
    if (length_ == 0) return nullptr;
    if (!utf8_) utf8_ = CopyOut(Text::ToUtf8(std::wstring_view(wide_.get(), length_)));
    return utf8_.get();
}

const char* ustring::Ansi() {
    if (length_ == 0) return nullptr;
    if (!ansi_) ansi_ = CopyOut(Text::ToAnsi(std::wstring_view(wide_.get(), length_)));
    return ansi_.get();
}

void ustring::Clear() noexcept {
    ansi_.reset();
    utf8_.reset();
    wide_.reset();
    length_ = 0;
}

std::unique_ptr<wchar_t[]> ustring::Detach() noexcept {
    // Moved out before Clear, which would otherwise free the buffer being handed over; Clear then
    // drops the 8-bit forms and the length.
    std::unique_ptr<wchar_t[]> out = std::move(wide_);
    Clear();
    return out;
}
