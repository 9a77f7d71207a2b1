#pragma once
// The program's settings store. Every setting is read and written through a BXRegistry opened
// on one branch ("Options", "Playback", "BXP\File\Brevix*" ...), with typed reads that carry
// the caller's default and typed writes.
//
// Two stores exist and the process uses one of them, chosen on the first construction: when
// a file named like the program with the extension ".xml" lies beside the program and can be
// opened for reading and writing, the installation is portable and the settings live in that
// file ("ClipmereRegistry" document); otherwise they live in the per-user registry under
// "Software\Brevix\Clipmere". Both are written only whole (a new file renamed over the old).
//
// A BXRegistry is short-lived: open it, read or write a branch, destroy it. Every caller uses
// it on the UI thread; the portable document is shared by all stores of the process and has
// no lock of its own.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Registry {
class Key;
}

struct BXPoint {
    int X = 0;
    int Y = 0;
    bool operator==(const BXPoint&) const = default;
};

// Edges of a rectangle: left, top, right, bottom.
struct BXRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    bool operator==(const BXRect&) const = default;
};

class XMLRegistry;

class BXRegistry {
public:
    // Opens a writable store for the current user on `branch` (the first form has no base).
    // The portable store throws Platform::Error("Invalid Brevix registry XML file.") when its
    // file parses but lacks the "ClipmereRegistry" root.
    explicit BXRegistry(const std::wstring& branch);
    BXRegistry(const std::wstring& base, const std::wstring& branch);
    // Closes the store, saving the portable document when it was changed.
    ~BXRegistry();
    BXRegistry(const BXRegistry&) = delete;
    BXRegistry& operator=(const BXRegistry&) = delete;

    // Moves to base + "\" + branch (just the branch with an empty base, just the base with an
    // empty branch), creating the branch when it is missing.
    void OpenKey(const std::wstring& branch);

    // Reads: the stored value, or `defaultValue` when it is absent or does not convert.
    [[nodiscard]] std::wstring ReadString(const std::wstring& name,
                                          const std::wstring& defaultValue);
    [[nodiscard]] int ReadInteger(const std::wstring& name, int defaultValue);
    [[nodiscard]] double ReadFloat(const std::wstring& name, double defaultValue);
    // True for "yes" in any case or a non-zero integer, false for any other non-empty text;
    // an empty or missing value gives the default.
    [[nodiscard]] bool ReadBool(const std::wstring& name, bool defaultValue);
    [[nodiscard]] BXPoint ReadPoint(const std::wstring& name, const BXPoint& defaultValue);
    [[nodiscard]] BXRect ReadRect(const std::wstring& name, const BXRect& defaultValue);
    // A colour as a 32-bit ARGB value.
    [[nodiscard]] uint32_t ReadColor(const std::wstring& name, uint32_t defaultValue);
    // Copies up to `size` stored bytes into `buffer` and returns how many; with no buffer
    // returns how many bytes are stored. 0 for a missing value.
    int ReadBinary(const std::wstring& name, void* buffer, int size);

    void WriteString(const std::wstring& name, const std::wstring& value);
    void WriteInteger(const std::wstring& name, int value);
    void WriteFloat(const std::wstring& name, double value);
    void WriteBool(const std::wstring& name, bool value);
    void WritePoint(const std::wstring& name, const BXPoint& value);
    void WriteRect(const std::wstring& name, const BXRect& value);
    void WriteColor(const std::wstring& name, uint32_t value);
    void WriteBinary(const std::wstring& name, const void* data, int size);

    // Appends the names of the current branch's values, in stored order.
    void GetValueNames(std::vector<std::wstring>& list);

    // Releases the backing store, saving changes. False when they could not be saved; the
    // destructor closes too but cannot report.
    bool Close();

    // Whether this process keeps its settings in the portable file.
    [[nodiscard]] bool IsPortable() const noexcept { return portable_; }
    // The current key path, parts separated by '\'.
    [[nodiscard]] const std::wstring& CurrentPath() const noexcept { return currentPath_; }

    // Tests only: forget the store choice and the shared portable document (unsaved changes
    // are dropped), and use `portableFile` as the program's ".xml" file for the next choice
    // (empty: look beside the program as usual).
    static void ResetForTesting(const std::wstring& portableFile);

private:
    std::optional<std::wstring> ReadText(const std::wstring& name);
    void WriteText(const std::wstring& name, const std::wstring& value);

    std::unique_ptr<Registry::Key> key_;
    std::unique_ptr<XMLRegistry> xml_;
    std::wstring currentPath_;
    std::wstring basePath_;
    bool writable_ = true;
    bool portable_ = false;
};
