#pragma once
// Shared libraries loaded at run time (plug-ins, codec libraries, the MP3 encoder library),
// over dlopen. A Library owns its handle and closes it when destroyed; symbols found in it
// are valid only while it stays open.
//
// A Library object belongs to one thread at a time; the underlying loader is thread-safe, so
// different objects may be used on different threads.
#include <functional>
#include <string>
#include <vector>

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
    // Gives up the handle without unloading: the library stays loaded for good. Returns it.
    void* Release() noexcept;
    [[nodiscard]] bool IsOpen() const noexcept { return handle_ != nullptr; }

    // Address of an exported symbol, or null when absent (or nothing open).
    [[nodiscard]] void* Symbol(const char* name);
    // Typed form: `auto fn = lib.Function<int (*)(int)>("name");`
    template <class F> [[nodiscard]] F Function(const char* name) {
        return reinterpret_cast<F>(Symbol(name));
    }

    // The loader's text for the last failure of this object (empty when the last call worked).
    [[nodiscard]] const std::wstring& Error() const noexcept { return error_; }
    // The system's error number (errno) left by the last failed load; 0 when the last call
    // worked or the loader set none.
    [[nodiscard]] int SystemError() const noexcept { return errno_; }
    // The path or name the library was opened with.
    [[nodiscard]] const std::wstring& Name() const noexcept { return name_; }

private:
    bool Load(const std::wstring& what);

    void* handle_ = nullptr;
    std::wstring name_;
    std::wstring error_;
    int errno_ = 0;
};

// A system library whose functions a layer binds on first use instead of linking it, so that
// a program which never needs it neither loads it nor fails to start without it. The library
// opens by soname; each Bind fills one function pointer (null when the symbol is missing).
// After a complete binding the library stays loaded until the process ends: its own threads
// and the callbacks it holds may outlive every caller. After a failed one it is unloaded and
// every pointer bound from it is set back to null.
//
//   static const bool ok = [] {
//       Dl::Binding lib(L"libfoo.so.1");
//       lib.Bind(foo_open, "foo_open");
//       return lib.Complete();
//   }();
class Binding {
public:
    explicit Binding(const wchar_t* soname);
    ~Binding();
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;

    template <class F> void Bind(F& slot, const char* name) {
        slot = nullptr;
        if (!library_.IsOpen()) return;
        slot = library_.Function<F>(name);
        if (!slot) Missing(name);
        bound_.push_back([&slot] { slot = nullptr; });
    }
    // True when the library loaded and every bound symbol was found; keeps it loaded then.
    // False otherwise, with Error() saying what was missing and every slot set to null.
    [[nodiscard]] bool Complete();
    [[nodiscard]] const std::wstring& Error() const noexcept { return error_; }

private:
    void Missing(const char* name);

    Library library_;
    std::vector<std::function<void()>> bound_; // each sets one slot back to null
    std::wstring error_;
    bool complete_ = false;
};

} // namespace Dl
