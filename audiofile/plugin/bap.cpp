#include "audiofile/plugin/bap.h"

#include <cwchar>

namespace Bbase {

PluginObject::~PluginObject() = default;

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
    do {
        hex.insert(hex.begin(), digits[v & 0xF]);
        v >>= 4;
    } while (v != 0);
    while (hex.size() < 4)
        hex.insert(hex.begin(), L'0');
    std::wstring text = Question::AcmMissing;
    const size_t at = text.find(L"%04X");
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
