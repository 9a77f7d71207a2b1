#pragma once
// What both audio file plug-ins share: the folder the plug-in was loaded from, loading of the
// codec libraries by soname (the plug-in's own folder first), the test that tells a path from a
// format name, and the table pairing Vorbis comment names with metadata keys.
#include <array>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Plugin {

// Folder of the plug-in file itself, with a trailing '/'; empty when it cannot be found.
const std::string& PluginFolder();

// A set of codec libraries loaded together, dependencies first. Each library is taken from
// PluginFolder() when a copy lies there, else from the system's library folders by soname
// (the dynamic linker's search, which never includes the working folder unless
// LD_LIBRARY_PATH names it; a library found through a relative path is refused).
// A name starting with '?' is a dependency taken only from PluginFolder() when a copy lies
// there (so that the copy of the codec beside it finds it); otherwise the dynamic linker
// resolves it as usual. Load runs once; later calls give the first answer. Handles stay open
// for the plug-in's life.
class CodecLibrary {
public:
    explicit CodecLibrary(std::initializer_list<const char*> sonames);
    ~CodecLibrary();
    CodecLibrary(const CodecLibrary&) = delete;
    CodecLibrary& operator=(const CodecLibrary&) = delete;

    // True when every library loaded; thread-safe.
    bool Load();
    // Address of `name` in the loaded libraries, or null. Valid after Load() gave true.
    [[nodiscard]] void* Symbol(const char* name) const;
    // Full path each library was loaded from (for tests and diagnostics).
    [[nodiscard]] std::vector<std::string> LoadedPaths() const;

private:
    std::vector<const char*> sonames_;
    std::vector<void*> handles_;
    std::once_flag once_;
    bool loaded_ = false;

    bool LoadAll();
};

// Resolves every function pointer of an API table through the library; false when one is
// missing. Use as: ok = ok && Resolve(lib, api.fn, "fn");
template <class Fn> bool Resolve(const CodecLibrary& lib, Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(lib.Symbol(name));
    return fn != nullptr;
}

// The open callback's test: a path has ':' as its second character or starts with '\', '/'
// or '.'; anything else is a format name.
bool IsPathArgument(const wchar_t* text) noexcept;

// The 13 Vorbis comment names and the metadata keys they pair with, by index.
struct CommentName {
    const char* field;  // compared without regard to case
    const wchar_t* key; // used as it stands
};
extern const std::array<CommentName, 13> CommentNameTable;

// Index in CommentNameTable of a comment name (case ignored), or -1.
int FindCommentName(std::string_view name) noexcept;

// Opens a file by its wide path (UTF-8 at the system boundary), like fopen.
std::FILE* OpenFile(const wchar_t* path, const char* mode);
// Removes a half-written output file (UTF-8 path); anything but a regular file is left alone.
void RemoveFile(const std::string& utf8Path) noexcept;

} // namespace Plugin
