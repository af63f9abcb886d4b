// The panel's text crosses between the wallet library's UTF-8 and the window's UTF-16 through
// the strict converters only: nothing is ever silently replaced or dropped.

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn::panel {

// Text the panel itself made (addresses, amounts, messages) is valid UTF-8; should a message
// from elsewhere not be, it is shown as kUnreadableText rather than in part.
inline constexpr const wchar_t* kUnreadableText = L"(text that is not valid UTF-8)";
std::wstring widen(std::string_view text);

// What a person typed, as UTF-8; nothing when it holds an unpaired surrogate.
std::optional<std::string> narrow(std::wstring_view text);

}  // namespace vorn::panel
