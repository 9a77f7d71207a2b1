/*
 * Keeps a tree of keys and typed values as one XML document in memory, shared by the whole process
 * under one mutex. Opening a key first brings the document in line with the file on disk; reads
 * and writes then work on the document alone, and closing a key saves it if something changed. A
 * key remembers its path, not a node, and looks the node up again for every access, so a reload
 * cannot leave it with a stale one. A damaged file is renamed aside, its readable part kept and
 * the user told.
 */
#include "platform/registry/registry.h"
#include "platform/base/regularfile.h"
#include "platform/base/xmltree.h"
#include "platform/registry/salvage.h"

#include "platform/base/numtext.h"
#include "platform/base/text.h"
#include "platform/core/atomicfile.h"
#include "platform/core/paths.h"

#include <pugixml.hpp>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <sys/stat.h>

namespace Registry {
namespace {

constexpr const char* kRoot = "Registry";
constexpr const char* kKey = "Key";
constexpr const char* kValue = "Value";
constexpr const char* kName = "Name";
constexpr const char* kType = "Type";

// Identity of the file on disk, to notice when another process has replaced it.
struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    // No real file has size -1, so the stamp of a missing file differs from that of any existing
    // one, and a file that appears or vanishes counts as a change.
    off_t size = -1;
    long long mtimeNs = 0;
    bool operator==(const Stamp&) const = default;
};

Stamp StampOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    return {st.st_dev, st.st_ino, st.st_size,
            static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

// The one document of the process with what is known of its file.
struct Store {
    std::mutex mutex;
    pugi::xml_document doc;
    std::string path; // UTF-8 path the document belongs to
    bool loaded = false;
    // Set while the document holds changes that are not on disk. Prepare does not reload the same
    // path meanwhile, so these changes win over a file replaced by another process.
    bool dirty = false;
    Stamp stamp;
};

Store& TheStore() {
    static Store store;
    return store;
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Folds ASCII letters only: "Color" equals "COLOR", while other letters must match byte for byte.
// The final test refuses a stored name that is just the beginning of the wanted one.
bool SameName(const char* stored, const std::string& wanted) {
    size_t i = 0;
    for (; stored[i] != '\0'; ++i)
        if (i >= wanted.size() || LowerAscii(stored[i]) != LowerAscii(wanted[i])) return false;
    return i == wanted.size();
}

// The root element must exist even in an empty store, because Resolve starts from it and appends
// new keys below it.
void ResetDocument(Store& s) {
    s.doc.reset();
    s.doc.append_child(kRoot);
}

void Load(Store& s, const std::string& path) {
    s.path = path;
    s.loaded = true;
    s.dirty = false;
    // Taken before the read: if the file is replaced meanwhile, the stamp no longer fits and the
    // next Prepare loads again.
    s.stamp = StampOf(path);
    // A store that is no regular file (a FIFO, a device) is not read: it would block or never end.
    std::string bytes;
    const bool read = RegularFile::ReadAll(path, bytes);
    // An empty file counts as an empty store; the parser would report it as an error and it would
    // be set aside as damaged.
    if (read && bytes.empty()) {
        ResetDocument(s);
        return;
    }
    // The whitespace flag keeps a text of blanks when it is the sole content of its element;
    // otherwise a String value of spaces would come back empty.
    if (read &&
        s.doc.load_buffer(bytes.data(), bytes.size(),
                          pugi::parse_default | pugi::parse_ws_pcdata_single) &&
        s.doc.child(kRoot))
        return;
    struct stat st {};
    if (!read && (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))) {
        ResetDocument(s); // missing, or no regular file
        return;
    }
    // A damaged or unreadable store: what could be read stays (and is written on the next save),
    // the file itself is kept beside the new one, and the user is told once.
    if (!read || !KeepReadable(s.doc, kRoot, {kKey, kValue})) ResetDocument(s);
    // Only a document with something left in it needs writing; an empty one waits for its first
    // real change.
    s.dirty = static_cast<bool>(s.doc.child(kRoot).first_child());
    const std::wstring file = Text::FromUtf8(path);
    const std::wstring keptAs = SetAsideUnreadable(file);
    // The rename has changed what the path names. With the old stamp, Prepare would load again if
    // nothing is dirty.
    s.stamp = StampOf(path);
    ReportUnreadable(file, keptAs);
}

// Returns true without touching the disk when nothing changed. On failure dirty stays set, so a
// later Close tries again.
bool Save(Store& s) {
    if (!s.dirty) return true;
    if (s.path.empty()) return false;
    // Keeps everything through the last slash: "/a/b/Registry.xml" gives "/a/b/". Folders made
    // here are open to their owner only.
    const std::wstring folder = Text::FromUtf8(s.path.substr(0, s.path.rfind('/') + 1));
    if (!Platform::MakeFolders(folder, 0700)) return false;
    std::ostringstream out;
    s.doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    if (Platform::WriteFileAtomically(Text::FromUtf8(s.path), out.str()) != 0) return false;
    s.dirty = false;
    // Records our own write, which Prepare would otherwise take for a change by another process.
    s.stamp = StampOf(s.path);
    return true;
}

// Makes the document match the store file before a key is opened.
void Prepare(Store& s) {
    const std::string path = Text::ToUtf8(StorePath());
    if (!s.loaded || path != s.path) {
        // Changes pending for the old path are saved first, since Load replaces the document.
        if (s.loaded) Save(s);
        Load(s, path);
    } else if (!s.dirty && StampOf(path) != s.stamp) {
        Load(s, path);
    }
}

// Empty parts are dropped, so "\A\\B\" gives "A" and "B". An empty path gives no parts, which
// Resolve answers with the root.
std::vector<std::wstring> SplitPath(std::wstring_view path) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(L'\\', start);
        if (end == std::wstring_view::npos) end = path.size();
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// With duplicate names the first in document order wins. An element without the name attribute
// reads as having an empty name.
pugi::xml_node FindChild(pugi::xml_node parent, const char* element, const std::string& name) {
    for (pugi::xml_node child : parent.children(element))
        if (SameName(child.attribute(kName).value(), name)) return child;
    return {};
}

// The caller holds the store's mutex, and must not keep the returned node after releasing it, as a
// reload or a deletion would invalidate it.
pugi::xml_node Resolve(Store& s, const std::vector<std::wstring>& parts, bool create) {
    pugi::xml_node node = s.doc.child(kRoot);
    for (const auto& part : parts) {
        const std::string name = Text::ToUtf8(part);
        pugi::xml_node child = FindChild(node, kKey, name);
        if (!child) {
            if (!create) return {};
            // An empty key holds nothing worth a save of its own: it is written with the first
            // value below it (so merely reading settings never rewrites the file).
            child = node.append_child(kKey);
            child.append_attribute(kName) = name.c_str();
        }
        node = child;
    }
    return node;
}

// None means that there is no such value; an unknown or absent type is read as String.
ValueType TypeOf(pugi::xml_node value) {
    if (!value) return ValueType::None;
    const std::string type = value.attribute(kType).value();
    if (type == "Integer") return ValueType::Integer;
    if (type == "Binary") return ValueType::Binary;
    return ValueType::String;
}

const char kHex[] = "0123456789ABCDEF";

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

NoticeHandler& Handler() {
    static NoticeHandler handler;
    return handler;
}

// Apart from the store's mutex, which Load's caller already holds when it reaches
// ReportUnreadable.
std::mutex& HandlerMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

void SetNoticeHandler(NoticeHandler handler) {
    std::lock_guard lock(HandlerMutex());
    Handler() = std::move(handler);
}

std::wstring SetAsideUnreadable(const std::wstring& file) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string from = Text::ToUtf8(file);
    const std::string base = from + ".unreadable-" + stamp;
    for (int n = 0; n < 100; ++n) {
        const std::string to = n == 0 ? base : base + "-" + std::to_string(n);
        struct stat st {};
        // A rename would silently replace an existing file, so a taken name moves on to the next
        // suffix, "-1" to "-99". lstat also sees a symbolic link whose target is gone.
        if (lstat(to.c_str(), &st) == 0) continue;
        if (::rename(from.c_str(), to.c_str()) == 0) return Text::FromUtf8(to);
        // The name was free, so the failure has another cause and further names are not tried.
        break;
    }
    return {};
}

// Load calls this with the store's mutex held, and the handler runs under its own mutex as well. A
// handler must therefore not use keys or set another handler on this thread: neither mutex can be
// locked twice.
void ReportUnreadable(const std::wstring& file, const std::wstring& keptAs) {
    std::wstring message = L"The settings file \"" + file + L"\" could not be read. ";
    message += keptAs.empty()
                   ? L"What could be read was kept; the damaged file could not be set aside."
                   : L"What could be read was kept, and the damaged file was saved as \"" + keptAs +
                         L"\".";
    std::lock_guard lock(HandlerMutex());
    if (Handler())
        Handler()(message);
    else
        std::fprintf(stderr, "%s\n", Text::ToUtf8(message).c_str());
}

// Without a configuration folder the path is empty: settings then live in memory, and Save fails
// once there is something to write.
std::wstring StorePath() {
    const std::wstring home = Platform::ConfigHome();
    return home.empty() ? std::wstring() : home + L"Clipmere/Registry.xml";
}

bool KeyExists(std::wstring_view path) {
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    Prepare(s);
    return static_cast<bool>(Resolve(s, SplitPath(path), false));
}

// The result of the save is lost here; call Close directly to learn whether it succeeded.
Key::~Key() {
    Close();
}

bool Key::Open(std::wstring_view path, bool create) {
    // Must precede the lock below, since Close takes the same mutex. It also means that a failed
    // Open leaves the key closed.
    Close();
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    Prepare(s);
    auto parts = SplitPath(path);
    if (!Resolve(s, parts, create)) return false;
    parts_ = std::move(parts);
    path_ = path;
    open_ = true;
    return true;
}

bool Key::Close() {
    if (!open_) return true;
    open_ = false;
    parts_.clear();
    path_.clear();
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    // Saves the whole document, including changes made through other keys. The key counts as
    // closed even if this fails.
    return Save(s);
}

ValueType Key::Type(std::wstring_view name) const {
    if (!open_) return ValueType::None;
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    pugi::xml_node key = Resolve(s, parts_, false);
    return key ? TypeOf(FindChild(key, kValue, Text::ToUtf8(name))) : ValueType::None;
}

std::optional<std::wstring> Key::ReadString(std::wstring_view name) const {
    if (!open_) return std::nullopt;
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    pugi::xml_node key = Resolve(s, parts_, false);
    if (!key) return std::nullopt;
    pugi::xml_node value = FindChild(key, kValue, Text::ToUtf8(name));
    const ValueType type = TypeOf(value);
    // Integers are stored as decimal text, so they can be read as strings too; Binary is refused.
    if (type != ValueType::String && type != ValueType::Integer) return std::nullopt;
    return Text::FromUtf8(value.text().get());
}

std::optional<int32_t> Key::ReadInteger(std::wstring_view name) const {
    if (!open_) return std::nullopt;
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    pugi::xml_node key = Resolve(s, parts_, false);
    if (!key) return std::nullopt;
    pugi::xml_node value = FindChild(key, kValue, Text::ToUtf8(name));
    const ValueType type = TypeOf(value);
    if (type != ValueType::String && type != ValueType::Integer) return std::nullopt;
    const auto number = NumText::ParseInt(std::string_view(value.text().get()));
    // A text of 2147483648 is one above INT32_MAX and gives no value, where the cast alone would
    // change the number.
    if (!number || *number < INT32_MIN || *number > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(*number);
}

std::optional<std::vector<uint8_t>> Key::ReadBinary(std::wstring_view name) const {
    if (!open_) return std::nullopt;
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    pugi::xml_node key = Resolve(s, parts_, false);
    if (!key) return std::nullopt;
    pugi::xml_node value = FindChild(key, kValue, Text::ToUtf8(name));
    if (TypeOf(value) != ValueType::Binary) return std::nullopt;
    const std::string_view text = value.text().get();
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    // Each pair of digits makes one byte, high half first: "0AFF" gives 10 and 255. An empty text
    // gives an empty vector, distinct from no value.
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int hi = HexDigit(text[i]);
        const int lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt; // damaged: not a value we wrote
        bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    // The loop leaves a last single digit unread, so "0AF" is refused here and does not pass as
    // one byte.
    if (text.size() % 2 != 0) return std::nullopt;
    return bytes;
}

namespace {

void Write(Store& s, const std::vector<std::wstring>& parts, std::wstring_view name,
           const char* type, const std::string& text) {
    // Creates the path again if needed: an empty key does not set dirty, so a reload may have
    // dropped it since Open, or another key may have deleted it.
    pugi::xml_node key = Resolve(s, parts, true);
    const std::string utf8Name = Text::ToUtf8(name);
    pugi::xml_node value = FindChild(key, kValue, utf8Name);
    // Both type and text must match: writing Integer 12 over String "12" is a change.
    if (value && std::strcmp(value.attribute(kType).value(), type) == 0 &&
        text == value.text().get())
        return; // unchanged: nothing to save
    if (!value) {
        value = key.append_child(kValue);
        value.append_attribute(kName) = utf8Name.c_str();
        value.append_attribute(kType) = type;
    } else {
        value.attribute(kType).set_value(type);
        // Setting a missing attribute does nothing in pugixml, so an element without a type gets
        // one here.
        if (!value.attribute(kType)) value.append_attribute(kType) = type;
    }
    value.text().set(text.c_str());
    s.dirty = true;
}

} // namespace

void Key::WriteString(std::wstring_view name, std::wstring_view value) {
    if (!open_) return;
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    Write(s, parts_, name, "String", Text::ToUtf8(value));
}

void Key::WriteInteger(std::wstring_view name, int32_t value) {
    if (!open_) return;
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    Write(s, parts_, name, "Integer", NumText::Format(static_cast<int64_t>(value)));
}

void Key::WriteBinary(std::wstring_view name, const void* data, size_t bytes) {
    if (!open_) return;
    std::string text;
    text.reserve(bytes * 2);
    const auto* p = static_cast<const uint8_t*>(data);
    // Two upper-case digits per byte, so 60 becomes "3C". With zero bytes the pointer is not read,
    // and an empty Binary value is stored.
    for (size_t i = 0; i < bytes; ++i) {
        text += kHex[p[i] >> 4];
        text += kHex[p[i] & 15];
    }
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    Write(s, parts_, name, "Binary", text);
}

bool Key::DeleteValue(std::wstring_view name) {
    if (!open_) return false;
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    pugi::xml_node key = Resolve(s, parts_, false);
    pugi::xml_node value = key ? FindChild(key, kValue, Text::ToUtf8(name)) : pugi::xml_node();
    if (!value) return false;
    Xml::RemoveXmlChild(key, value);
    // Set only after a real removal; the file itself changes when a key is next closed.
    s.dirty = true;
    return true;
}

// The names are copies in document order, so the caller may delete values while going through
// them.
std::vector<std::wstring> Key::ValueNames() const {
    std::vector<std::wstring> names;
    if (!open_) return names;
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    if (pugi::xml_node key = Resolve(s, parts_, false))
        for (pugi::xml_node value : key.children(kValue))
            names.push_back(Text::FromUtf8(value.attribute(kName).value()));
    return names;
}

std::vector<std::wstring> Key::SubKeyNames() const {
    std::vector<std::wstring> names;
    if (!open_) return names;
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    if (pugi::xml_node key = Resolve(s, parts_, false))
        for (pugi::xml_node child : key.children(kKey))
            names.push_back(Text::FromUtf8(child.attribute(kName).value()));
    return names;
}

bool Key::DeleteSubKey(std::wstring_view name) {
    if (!open_) return false;
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    pugi::xml_node key = Resolve(s, parts_, false);
    pugi::xml_node child = key ? FindChild(key, kKey, Text::ToUtf8(name)) : pugi::xml_node();
    if (!child) return false;
    // Everything below the subkey goes with it. A Key still open there then reads nothing, and a
    // write through it builds its path anew.
    Xml::RemoveXmlChild(key, child);
    s.dirty = true;
    return true;
}

} // namespace Registry
