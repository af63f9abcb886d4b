#pragma once

// Conversions between the system's UTF-8 text and the UTF-16 text of the Windows interfaces,
// shared by the Windows side of the platform layer only.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorn::platform::win32 {

// Strict both ways: an unpaired surrogate or a malformed UTF-8 sequence gives nothing, never
// a replacement character.
std::optional<std::string> utf8_from_wide(std::wstring_view text);
std::optional<std::wstring> wide_from_utf8(std::string_view text);

// The same UTF-8 written into `out` rather than a new string, for secrets that must never
// sit in memory the caller cannot wipe: the bytes written, or nothing when the text is not
// valid UTF-16 or does not fit (then `out` may hold part of it, and the caller wipes it).
std::optional<std::size_t> utf8_from_wide_into(std::wstring_view text, std::span<char> out);

}  // namespace vorn::platform::win32
