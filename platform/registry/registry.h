#pragma once
// The per-user settings registry: a tree of keys, each holding sub-keys and named, typed
// values, kept in one XML file, $XDG_CONFIG_HOME/Clipmere/Registry.xml. It stands where a
// desktop registry would: callers open a key by its path ("Software\Brevix\Clipmere\Options"),
// read and write values, and close it.
//
// Names of keys and values compare without regard to ASCII case, as registry names do; the
// stored spelling is the one first written. Values keep the order in which they were first
// written. The file is read on the first open, read again on a later open when another
// process has replaced it meanwhile (and nothing here is waiting to be saved), and written
// atomically (a new file renamed over the old) when a key that changed it is closed: it is
// never left half-written. A file that cannot be parsed keeps what could be read (the keys
// before the damage, or under a root of another name); the file itself is renamed beside the
// new one ("Registry.xml.unreadable-<date>-<time>") and the notice handler says so once.
//
// The store is process-wide and guarded by its own mutex, so keys may be used on any thread;
// a single Key object belongs to one thread at a time.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Registry {

enum class ValueType { None, String, Integer, Binary };

class Key {
public:
    Key() = default;
    // Closes the key (saving pending changes; a failure to save is not reported here).
    ~Key();
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    // Opens the key at `path`: parts separated by '\', empty parts skipped, the empty path
    // being the root. With `create` missing keys are made; without it a missing key gives
    // false. Closes any key opened before.
    bool Open(std::wstring_view path, bool create);
    // Saves the store when it holds unsaved changes and releases the key. False when saving
    // failed (the changes stay in memory and the next Close tries again).
    bool Close();
    [[nodiscard]] bool IsOpen() const noexcept { return open_; }
    [[nodiscard]] const std::wstring& Path() const noexcept { return path_; }

    [[nodiscard]] ValueType Type(std::wstring_view name) const;
    // A string value; an integer value gives its decimal text. Nothing for a binary or missing
    // value.
    [[nodiscard]] std::optional<std::wstring> ReadString(std::wstring_view name) const;
    // An integer value; a string value holding a decimal 32-bit integer gives that number.
    [[nodiscard]] std::optional<int32_t> ReadInteger(std::wstring_view name) const;
    // A binary value's bytes.
    [[nodiscard]] std::optional<std::vector<uint8_t>> ReadBinary(std::wstring_view name) const;

    // Writes replace a value of any type in place (keeping its position) or append a new one.
    // Writing to a key that is not open does nothing.
    void WriteString(std::wstring_view name, std::wstring_view value);
    void WriteInteger(std::wstring_view name, int32_t value);
    void WriteBinary(std::wstring_view name, const void* data, size_t bytes);
    bool DeleteValue(std::wstring_view name);

    // Names in stored order.
    [[nodiscard]] std::vector<std::wstring> ValueNames() const;
    [[nodiscard]] std::vector<std::wstring> SubKeyNames() const;
    // Removes a direct sub-key with everything below it.
    bool DeleteSubKey(std::wstring_view name);

private:
    std::wstring path_;
    std::vector<std::wstring> parts_;
    bool open_ = false;
};

// True when the key at `path` exists.
[[nodiscard]] bool KeyExists(std::wstring_view path);

// The file of the store (empty when there is no config home).
[[nodiscard]] std::wstring StorePath();

// Receives a message for the user when a settings file could not be read. Without a handler the
// message goes to standard error as one line. The handler may run on any thread, with the store
// locked: it must not use the registry.
using NoticeHandler = std::function<void(const std::wstring& message)>;
void SetNoticeHandler(NoticeHandler handler);
// Renames an unreadable settings file to "<file>.unreadable-<date>-<time>" and gives the new
// name (empty when it could not be renamed).
std::wstring SetAsideUnreadable(const std::wstring& file);
// Tells the user (through the notice handler) that `file` could not be read and where it was kept.
void ReportUnreadable(const std::wstring& file, const std::wstring& keptAs);

} // namespace Registry
