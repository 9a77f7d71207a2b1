#pragma once
// Shared libraries loaded at run time (plug-ins, codec libraries, the MP3 encoder library),
// over dlopen. A Library owns its handle and closes it when destroyed; symbols found in it
// are valid only while it stays open.
//
// A Library object belongs to one thread at a time; the underlying loader is thread-safe, so
// different objects may be used on different threads.
#include <string>

namespace Dl {

class Library {
public:
    Library() noexcept = default;
    ~Library() { Close(); }
    Library(Library&& other) noexcept;
    Library& operator=(Library&& other) noexcept;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Loads the file at `path`, which must be absolute: a relative path would depend on the
    // working folder. Closes any library opened before. False on failure (see Error).
    bool OpenFile(const std::wstring& path);
    // Loads a library by its name (a soname such as "libavcodec.so.59") through the system's
    // library search. A name holding '/' is refused: use OpenFile for paths.
    bool OpenByName(const std::wstring& name);
    // Unloads the library (when open). Every symbol taken from it becomes invalid.
    void Close() noexcept;
    [[nodiscard]] bool IsOpen() const noexcept { return handle_ != nullptr; }

    // Address of an exported symbol, or null when absent (or nothing open).
    [[nodiscard]] void* Symbol(const char* name);
    // Typed form: `auto fn = lib.Function<int (*)(int)>("name");`
    template <class F> [[nodiscard]] F Function(const char* name) {
        return reinterpret_cast<F>(Symbol(name));
    }

    // The loader's text for the last failure of this object (empty when the last call worked).
    [[nodiscard]] const std::wstring& Error() const noexcept { return error_; }
    // The path or name the library was opened with.
    [[nodiscard]] const std::wstring& Name() const noexcept { return name_; }

private:
    bool Load(const std::wstring& what);

    void* handle_ = nullptr;
    std::wstring name_;
    std::wstring error_;
};

} // namespace Dl
