/*
 * Finds the folder this plug-in was loaded from, loads codec libraries from there or through the
 * system's search, and looks up their functions. The folder is worked out once and tried first for
 * each library; the open handles are kept in load order, which symbol lookup follows and closing
 * reverses. The remaining functions stand alone: they tell paths from format names, match comment
 * names, and open and remove files.
 */
#include "plugins/frame/frame.h"
#include "platform/base/regularfile.h"

#include "platform/base/text.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Plugin {

namespace {

// Asks the dynamic linker which file holds this very function, which gives the plug-in's path
// rather than the host program's. Any failure gives an empty string, which callers take as no
// folder.
std::string FindPluginFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&FindPluginFolder), &info) == 0 || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    path.resize(slash + 1);
    if (path[0] != '/') {
        // The loader was given a relative path; pin it to the folder it meant at load time.
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return {};
        path = std::string(cwd) + "/" + path;
    }
    return path;
}

// Reads the path the linker recorded for the library. One found through a relative search entry
// has a relative path here.
bool IsAbsoluteLoadPath(void* handle) {
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return false;
    return map->l_name[0] == '/';
}

bool FileExists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

} // namespace

const std::string& PluginFolder() {
    static const std::string folder = FindPluginFolder();
    return folder;
}

CodecLibrary::CodecLibrary(std::initializer_list<const char*> sonames) : sonames_(sonames) {}

// Reverse order, so a library is closed before the dependencies loaded ahead of it.
CodecLibrary::~CodecLibrary() {
    for (auto it = handles_.rbegin(); it != handles_.rend(); ++it)
        dlclose(*it);
}

// Threads arriving during the first call wait for it. A failure is remembered too and not tried
// again.
bool CodecLibrary::Load() {
    std::call_once(once_, [this] { loaded_ = LoadAll(); });
    return loaded_;
}

// Stops at the first required library that cannot be loaded; handles opened before it stay until
// the destructor. An optional one that fails is passed over.
bool CodecLibrary::LoadAll() {
    const std::string& folder = PluginFolder();
    for (const char* name : sonames_) {
        const bool optional = name[0] == '?';
        const char* soname = optional ? name + 1 : name;
        if (optional) {
            if (folder.empty() || !FileExists(folder + soname)) continue;
            if (void* handle = dlopen((folder + soname).c_str(), RTLD_NOW | RTLD_LOCAL))
                handles_.push_back(handle);
            continue;
        }
        void* handle = nullptr;
        // RTLD_NOW makes unresolved functions fail here instead of at their first call, and
        // RTLD_LOCAL keeps the symbols from libraries loaded later. A copy that fails to load
        // falls through to the system search.
        if (!folder.empty() && FileExists(folder + soname))
            handle = dlopen((folder + soname).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
            if (handle && !IsAbsoluteLoadPath(handle)) {
                dlclose(handle);
                handle = nullptr;
            }
        }
        if (!handle) return false;
        handles_.push_back(handle);
    }
    return true;
}

// Libraries are asked in load order, so the first one that offers the name wins.
void* CodecLibrary::Symbol(const char* name) const {
    for (void* handle : handles_)
        if (void* address = dlsym(handle, name)) return address;
    return nullptr;
}

std::vector<std::string> CodecLibrary::LoadedPaths() const {
    std::vector<std::string> paths;
    for (void* handle : handles_) {
        link_map* map = nullptr;
        if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name)
            paths.emplace_back(map->l_name);
    }
    return paths;
}

// "C:\a" and "./a" are paths; "FLAC: Lossless Codec" is not, as its colon comes fifth.
bool IsPathArgument(const wchar_t* text) noexcept {
    if (!text || !text[0]) return false;
    return text[1] == L':' || text[0] == L'\\' || text[0] == L'/' || text[0] == L'.';
}

// Field names must be in capitals, because FindCommentName folds only the name it is given.
const std::array<CommentName, 13> CommentNameTable = {{
    {"ALBUM", L"BXText_Album"},
    {"ARTIST", L"BXText_Author"},
    {"COPYRIGHT", L"BXText_Copyright"},
    {"DESCRIPTION", L"BXText_Description"},
    {"DATE", L"BXText_Date"},
    {"GENRE", L"BXText_Genre"},
    {"TITLE", L"BXText_Title"},
    {"URL", L"BXText_URL"},
    {"SOFTWARE", L"BXText_Tool"},
    {"TRACKNUMBER", L"BXText_TrackNumber"},
    {"ISRC", L"BXText_ISRC"},
    {"ALBUMARTIST", L"BXText_AlbumArtist"},
    {"COMPOSER", L"BXText_Composer"},
}};

// "title" is folded to "TITLE" and gives index 6.
int FindCommentName(std::string_view name) noexcept {
    for (size_t i = 0; i < CommentNameTable.size(); ++i) {
        const std::string_view field = CommentNameTable[i].field;
        if (field.size() != name.size()) continue;
        // ASCII folding on purpose: the process locale must not change what a name matches.
        bool same = true;
        for (size_t k = 0; k < name.size() && same; ++k) {
            char c = name[k];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            same = c == field[k];
        }
        if (same) return static_cast<int>(i);
    }
    return -1;
}

std::FILE* OpenFile(const wchar_t* path, const char* mode) {
    if (!path) return nullptr;
    const std::string native = Text::ToUtf8(path);
    // Reading opens only regular files: a FIFO or a device is not waited on.
    if (mode && mode[0] == 'r') return RegularFile::OpenStream(native, mode);
    return std::fopen(native.c_str(), mode);
}

void RemoveFile(const std::string& utf8Path) noexcept {
    // Only a regular file is ours to remove: output may have been sent to a device.
    struct stat info {};
    // lstat does not follow links, so a symbolic link is left alone as well.
    if (!utf8Path.empty() && lstat(utf8Path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        unlink(utf8Path.c_str());
}

} // namespace Plugin
