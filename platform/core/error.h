#pragma once
// An exception that carries a message for the user, for failures that have a text of their own
// rather than one of the interface error codes ("Cannot get folder."). The top level shows
// Message(); what() gives the same text in UTF-8.
#include <stdexcept>
#include <string>

namespace Platform {

class Error : public std::runtime_error {
public:
    explicit Error(const std::wstring& message);
    [[nodiscard]] const std::wstring& Message() const noexcept { return message_; }

private:
    std::wstring message_;
};

} // namespace Platform
