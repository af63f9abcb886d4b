#pragma once

// Conversions between the system's UTF-8 text and the UTF-16 text of the Windows interfaces,
// shared by the Windows side of the platform layer only.

#include <optional>
#include <string>
#include <string_view>

namespace vorn::platform::win32 {

// Strict both ways: an unpaired surrogate or a malformed UTF-8 sequence gives nothing, never
// a replacement character.
std::optional<std::string> utf8_from_wide(std::wstring_view text);
std::optional<std::wstring> wide_from_utf8(std::string_view text);

}  // namespace vorn::platform::win32
