/*
 * Takes a password out of an edit control as UTF-8 bytes by copying the text, emptying the
 * control, converting the copy and wiping both plain buffers before a failed conversion is
 * reported.
 */
#include "launcher/panel/password_field.hpp"

#include <span>
#include <vector>

#include <openssl/crypto.h>

#include "core/errors.hpp"
#include "platform/win32/windows_text.hpp"

namespace vorn::panel {

namespace {

// UTF-8 takes at most three bytes for a UTF-16 unit (four for a pair of two).
constexpr std::size_t kUtf8BytesPerUnit = 3;

}  // namespace

void limit_password_field(HWND edit) {
    ::SendMessageW(edit, EM_SETLIMITTEXT, kPasswordFieldChars, 0);
}

SecretBytes take_password(HWND edit) {
    // The extra unit holds the terminator GetWindowTextW writes: 1026 units for 1025 characters.
    std::vector<wchar_t> typed(kPasswordFieldChars + 1, L'\0');
    const int length = ::GetWindowTextW(edit, typed.data(), int(typed.size()));
    ::SetWindowTextW(edit, L"");
    std::vector<char> bytes(std::size_t(kPasswordFieldChars) * kUtf8BytesPerUnit, '\0');
    std::optional<std::size_t> size = platform::win32::utf8_from_wide_into(
        std::wstring_view(typed.data(), std::size_t(length > 0 ? length : 0)), bytes);
    OPENSSL_cleanse(typed.data(), typed.size() * sizeof(wchar_t));
    SecretBytes password(bytes.size());
    if (size) {
        for (std::size_t i = 0; i < *size; ++i) password.push_back(std::uint8_t(bytes[i]));
    }
    OPENSSL_cleanse(bytes.data(), bytes.size());
    // Thrown only here, after both wipes, so refused text leaves no copy in these buffers.
    require(size.has_value(), kPasswordNotText);
    return password;
}

}  // namespace vorn::panel
