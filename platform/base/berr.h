#pragma once
#include <memory>
#include <new>
#include <string>
// Error codes shared by every library and plug-in interface. Internal code throws
// Berr::Exception; interface operations catch it and return its code.

namespace Berr {

enum Code : int {
    Success = 0,
    CreateFailed = 1, // the file cannot be created
    NotFound = 2,     // the file does not exist or cannot be opened
    ReadError = 3,
    WriteError = 4,
    SeekError = 5,
    CloseFailed = 6, // finalising or closing an output file failed
    OutOfMemory = 7,
    Damaged = 8, // damaged or inconsistent file structure
    RenameFailed = 9,
    FormatChanges = 10, // the format changes inside the file
    NoAudio = 11,       // the file holds no audio data
    CodecFailure = 12,
    NoReader = 15,  // the file exists but no module can read it
    BadFormat = 16, // bad or unsupported format parameters
    Cancelled = 17, // the host answered stop
    NotSupported = 18,
    NotOpen = 19,
    Unknown = 23,
};

class Exception {
public:
    explicit Exception(int code) noexcept : code_(code) {}
    // With the reason in the words of the module that gave up ("Wave format tag 0x1234 is not
    // supported"), shown in place of the code's own text.
    Exception(int code, std::wstring detail)
        : code_(code), detail_(std::make_shared<const std::wstring>(std::move(detail))) {}
    [[nodiscard]] int Code() const noexcept { return code_; }
    // The reason, or null.
    [[nodiscard]] const wchar_t* Detail() const noexcept {
        return detail_ ? detail_->c_str() : nullptr;
    }

private:
    int code_;
    std::shared_ptr<const std::wstring> detail_;
};

// Same shape, thrown inside some media readers.
class Error : public Exception {
public:
    using Exception::Exception;
};

// Human-readable text for a code, for messages and command-line tools.
const wchar_t* Message(int code) noexcept;
// The exception's reason when it has one, else its code's text.
inline const wchar_t* Message(const Exception& e) noexcept {
    return e.Detail() ? e.Detail() : Message(e.Code());
}

} // namespace Berr

// Runs `body` and turns any exception into an interface result code: running out of memory
// becomes 7, other unknown exceptions 23.
// Usage: return Berr::Guard([&] { ...; return 0; });
namespace Berr {
template <class F> int Guard(F&& body) noexcept {
    try {
        return body();
    } catch (const Exception& e) {
        return e.Code();
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    } catch (...) {
        return Unknown;
    }
}
} // namespace Berr
