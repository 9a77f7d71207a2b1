/*
 * Converts once on construction, so both accessors only return stored text.
 */
#include "platform/core/error.h"

#include "platform/base/text.h"

namespace Platform {

Error::Error(const std::wstring& message)
    : std::runtime_error(Text::ToUtf8(message)), message_(message) {}

} // namespace Platform
