/*
 * Loads shared libraries through dlopen and hands out their symbols. Both ways of opening close
 * the previous library, check the text and end in Load, the one place that gets a handle from the
 * loader. Binding holds one Library: its constructor opens it, Bind fills the pointers, and
 * Complete then keeps or undoes everything.
 */
#include "platform/dl/dl.h"

#include "platform/base/text.h"

#include <dlfcn.h>

#include <cerrno>

#include <utility>

namespace Dl {

Library::Library(Library&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), name_(std::move(other.name_)),
      error_(std::move(other.error_)), errno_(other.errno_) {}

Library& Library::operator=(Library&& other) noexcept {
    // Without this check a self-move would unload the very library it should keep.
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, nullptr);
        name_ = std::move(other.name_);
        error_ = std::move(other.error_);
        errno_ = other.errno_;
    }
    return *this;
}

bool Library::OpenFile(const std::wstring& path) {
    // Closing comes before the check, so even a refused path leaves nothing open.
    Close();
    if (path.empty() || path.front() != L'/') {
        error_ = L"Not an absolute path: " + path;
        errno_ = EINVAL;
        return false;
    }
    return Load(path);
}

bool Library::OpenByName(const std::wstring& name) {
    Close();
    if (name.empty() || name.find(L'/') != std::wstring::npos) {
        error_ = L"Not a library name: " + name;
        errno_ = EINVAL;
        return false;
    }
    return Load(name);
}

bool Library::Load(const std::wstring& what) {
    // RTLD_NOW: a library with unresolved symbols fails here rather than on first call.
    // RTLD_LOCAL: its symbols never satisfy other libraries loaded later.
    dlerror();
    errno = 0;
    handle_ = dlopen(Text::ToUtf8(what).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        // Read before dlerror and the text conversion, which may change errno.
        errno_ = errno;
        const char* text = dlerror();
        error_ = Text::FromUtf8(text ? text : "cannot load library");
        return false;
    }
    name_ = what;
    error_.clear();
    errno_ = 0;
    return true;
}

void Library::Close() noexcept {
    if (handle_) {
        dlclose(handle_);
        handle_ = nullptr;
    }
    name_.clear();
}

void* Library::Release() noexcept {
    name_.clear();
    return std::exchange(handle_, nullptr);
}

void* Library::Symbol(const char* name) {
    if (!handle_) {
        error_ = L"No library is open";
        return nullptr;
    }
    dlerror();
    void* address = dlsym(handle_, name);
    // A symbol whose address really is null counts as missing too; dlerror then has no text and
    // the fallback is used.
    if (!address) {
        const char* text = dlerror();
        error_ = Text::FromUtf8(text ? text : "symbol not found");
        return nullptr;
    }
    error_.clear();
    return address;
}

Binding::Binding(const wchar_t* soname) {
    if (!library_.OpenByName(soname)) error_ = library_.Error();
}

Binding::~Binding() {
    if (complete_) {
        // Kept for the rest of the process: the loader is told nothing, the handle is left.
        static_cast<void>(library_.Release());
    }
}

void Binding::Missing(const char* name) {
    // Only the first problem is kept; a non-empty text is also what makes Complete fail.
    if (error_.empty()) error_ = library_.Name() + L": no " + Text::FromUtf8(name);
}

bool Binding::Complete() {
    if (library_.IsOpen() && error_.empty()) {
        complete_ = true;
        return true;
    }
    // The pointers are cleared before the library closes, so none is left pointing into unloaded
    // code.
    for (const auto& reset : bound_)
        reset();
    bound_.clear();
    library_.Close();
    return false;
}

} // namespace Dl
