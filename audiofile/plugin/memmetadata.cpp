/*
 * Keeps tags, cue points, pictures and raw blocks in memory under wide-string keys. The container
 * owns the items stored in it and hands out plain pointers, which stay good until Add replaces the
 * item or the container goes. Cues and pictures are copied in and shown through views that point
 * into those copies. The scripted host at the end records each question and gives its fixed
 * answer.
 */
#include "audiofile/plugin/memmetadata.h"

#include <cstring>

#include "platform/base/text.h"

namespace Bap {

namespace {

// Any encoding other than EncodingUtf8 is read as ANSI; null gives empty text.
std::wstring FromNarrow(const char* text, int encoding) {
    if (!text) return {};
    return encoding == EncodingUtf8 ? Text::FromUtf8(text) : Text::FromAnsi(text);
}

std::wstring OrEmpty(const wchar_t* text) {
    return text ? std::wstring(text) : std::wstring();
}

} // namespace

// ---- MemoryText

void MemoryText::SetText(const wchar_t* text) {
    // The cached 8-bit form belongs to the old text, so it is dropped with it.
    text_ = OrEmpty(text);
    narrow_.clear();
}

void MemoryText::SetNarrow(const char* text, int encoding) {
    text_ = FromNarrow(text, encoding);
    narrow_.clear();
}

// The pointer leads into narrow_, so the next Narrow, SetText or SetNarrow makes it stale; a
// caller that needs two encodings must copy the first.
const char* MemoryText::Narrow(int encoding) {
    narrow_ = encoding == EncodingUtf8 ? Text::ToUtf8(text_) : Text::ToAnsi(text_);
    return narrow_.c_str();
}

// ---- MemoryCueList

const MetadataCue* MemoryCueList::Cue(int index) const {
    if (index < 0 || index >= count) return nullptr;
    return &cues_[static_cast<size_t>(index)]->view;
}

bool MemoryCueList::Add(const MetadataCue& cue) {
    // Each entry has its own heap block because the view points into its strings: were entries
    // held by value, a growing vector would move short strings and leave those pointers dangling.
    auto entry = std::make_unique<Entry>();
    entry->name = OrEmpty(cue.name);
    entry->text = OrEmpty(cue.text);
    entry->view = {cue.time, entry->name.c_str(), entry->text.c_str()};
    cues_.push_back(std::move(entry));
    count = static_cast<int>(cues_.size());
    return true;
}

bool MemoryCueList::AddNarrow(const char* name, const char* text, double time, int encoding) {
    const std::wstring n = FromNarrow(name, encoding);
    const std::wstring t = FromNarrow(text, encoding);
    // The temporaries n and t need only outlive this call, as Add copies both.
    return Add(MetadataCue{time, n.c_str(), t.c_str()});
}

void MemoryCueList::SetTime(int index, double seconds) {
    if (index < 0 || index >= count) return;
    // Changes the time in place; the cues keep their order of adding and are not sorted again.
    cues_[static_cast<size_t>(index)]->view.time = seconds;
}

// ---- MemoryPictureList

const MetadataPicture* MemoryPictureList::Picture(int index) const {
    if (index < 0 || index >= count) return nullptr;
    return &pictures_[static_cast<size_t>(index)]->view;
}

bool MemoryPictureList::Add(const MetadataPicture& picture) {
    // An empty picture (length 0) is accepted even with null data; a positive length without data
    // is refused before anything is copied.
    if (picture.length < 0 || (picture.length > 0 && !picture.data)) return false;
    auto entry = std::make_unique<Entry>();
    entry->mime = OrEmpty(picture.mime);
    entry->description = OrEmpty(picture.description);
    entry->data.assign(picture.data, picture.data + picture.length);
    entry->view = {entry->mime.c_str(), entry->description.c_str(), picture.type, picture.length,
                   entry->data.data()};
    pictures_.push_back(std::move(entry));
    count = static_cast<int>(pictures_.size());
    return true;
}

// ---- MemoryRaw

MemoryRaw::MemoryRaw(const wchar_t* kind, int bytes)
    : kind_(OrEmpty(kind)), storage_(static_cast<size_t>(bytes > 0 ? bytes : 0), 0) {
    // The public size and data mirror storage_, which must not be resized later or data would
    // dangle. A negative byte count gives an empty block.
    size = static_cast<int>(storage_.size());
    data = storage_.data();
}

// ---- MemoryMetadata

MetadataText* MemoryMetadata::NewText(const wchar_t* /*key*/) {
    return new MemoryText;
}

MetadataItem* MemoryMetadata::Get(const wchar_t* key, int create) {
    if (!key) return nullptr;
    for (auto& [name, item] : items_)
        if (name == key) return item.get();
    if (!create) return nullptr;
    MetadataItem* made;
    if (std::wcscmp(key, MetaKey::CueList) == 0)
        made = new MemoryCueList;
    else if (std::wcscmp(key, MetaKey::PictureList) == 0)
        made = new MemoryPictureList;
    else if (std::wcscmp(key, MetaKey::Padding) == 0)
        made = new MemoryPadding;
    else
        made = new MemoryText;
    items_.emplace_back(key, Bbase::Owned<MetadataItem>(made));
    return made;
}

void MemoryMetadata::SetText(const wchar_t* key, const wchar_t* text) {
    // Looks without creating, so a missing key gets a text item below whatever its name, even one
    // for which Get would make a list.
    MetadataItem* item = Get(key, 0);
    if (item && item->Kind() != MetadataKind::Text) return; // a key keeps its kind
    if (!item) {
        if (!key) return;
        item = new MemoryText;
        items_.emplace_back(key, Bbase::Owned<MetadataItem>(item));
    }
    static_cast<MetadataText*>(item)->SetText(text);
}

const wchar_t* MemoryMetadata::GetText(const wchar_t* key) {
    MetadataItem* item = Get(key, 0);
    // Null means no text under this key; a stored empty text comes back as an empty string.
    if (!item || item->Kind() != MetadataKind::Text) return nullptr;
    return static_cast<MetadataText*>(item)->Text();
}

MetadataRaw* MemoryMetadata::NewRaw(const wchar_t* kind, int size) {
    if (size < 0) return nullptr;
    return new MemoryRaw(kind, size);
}

bool MemoryMetadata::Add(const wchar_t* key, MetadataItem* item) {
    // Ownership is taken before the checks, so the caller gives up the item even when the answer
    // is false.
    Bbase::Owned<MetadataItem> owned(item);
    if (!key || !owned) return false;
    for (auto& [name, existing] : items_)
        if (name == key) {
            // The new item takes the old one's place in the order and may be of another kind;
            // pointers to the old item are no longer valid.
            existing = std::move(owned);
            return true;
        }
    items_.emplace_back(key, std::move(owned));
    return true;
}

std::vector<std::wstring> MemoryMetadata::Keys() const {
    std::vector<std::wstring> keys;
    for (const auto& entry : items_)
        keys.push_back(entry.first);
    return keys;
}

// ---- ScriptedHost

int ScriptedHost::Ask(const wchar_t* message, int /*buttons*/, int /*defaultAnswer*/) {
    questions.push_back(OrEmpty(message));
    return answer_;
}

} // namespace Bap
