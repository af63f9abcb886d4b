/*
 * Converts both ways through the platform's converters; failed widening yields a notice to show,
 * while failed narrowing is left to the caller.
 */
#include "launcher/panel/wide_text.hpp"

#include "platform/win32/windows_text.hpp"

namespace vorn::panel {

std::wstring widen(std::string_view text) {
    return platform::win32::wide_from_utf8(text).value_or(kUnreadableText);
}

std::optional<std::string> narrow(std::wstring_view text) {
    return platform::win32::utf8_from_wide(text);
}

}  // namespace vorn::panel
