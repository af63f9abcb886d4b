/*
 * Converts between UTF-16 and UTF-8 with the Windows converters, in their strict mode. The two
 * functions that return strings convert twice, first without a buffer to learn the length and then
 * into a string of exactly that size, while the third converts once, straight into the caller's
 * memory. Empty text is answered beforehand, since the converters reject a zero length and their 0
 * means failure.
 */
#include "platform/win32/windows_text.hpp"

#include <windows.h>

#include <climits>

namespace vorn::platform::win32 {

std::optional<std::string> utf8_from_wide(std::wstring_view text) {
    if (text.empty()) return std::string();
    // A UTF-16 unit needs at most three UTF-8 bytes, so this bound keeps the byte count within an
    // int.
    if (text.size() > std::size_t(INT_MAX / 4)) return std::nullopt;
    int length = int(text.size());
    int needed = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, nullptr,
                                       0, nullptr, nullptr);
    if (needed <= 0) return std::nullopt;
    std::string out(std::size_t(needed), '\0');
    if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, out.data(),
                              needed, nullptr, nullptr) != needed) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::wstring> wide_from_utf8(std::string_view text) {
    if (text.empty()) return std::wstring();
    // UTF-8 never decodes to more UTF-16 units than it has bytes, so no smaller bound is needed.
    if (text.size() > std::size_t(INT_MAX)) return std::nullopt;
    int length = int(text.size());
    int needed =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (needed <= 0) return std::nullopt;
    std::wstring out(std::size_t(needed), L'\0');
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, out.data(),
                              needed) != needed) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::size_t> utf8_from_wide_into(std::wstring_view text, std::span<char> out) {
    if (text.empty()) return 0;
    if (text.size() > std::size_t(INT_MAX / 4) || out.size() > std::size_t(INT_MAX)) {
        return std::nullopt;
    }
    int written =
        ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), int(text.size()),
                              out.data(), int(out.size()), nullptr, nullptr);
    if (written <= 0) return std::nullopt;
    return std::size_t(written);
}

}  // namespace vorn::platform::win32
