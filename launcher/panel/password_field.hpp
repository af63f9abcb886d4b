// A native password edit control: it shows a mask, never the text, and refuses copying.
// Its text is taken out exactly once, into wiped memory, and the control is emptied.

#pragma once

#include <windows.h>

#include "core/secret_bytes.hpp"

namespace vorn::panel {

// Room for one byte over the wallet's longest password, so that an overlong one still reaches
// the wallet's own length rule and its message.
inline constexpr int kPasswordFieldChars = 1025;
inline constexpr const char* kPasswordNotText = "password is not valid Unicode text";

// Makes `edit` (an ES_PASSWORD edit) hold at most kPasswordFieldChars characters.
void limit_password_field(HWND edit);

// The field's text as UTF-8 bytes, as the command-line wallet reads them: no trimming and no
// normalisation. Every intermediate buffer is wiped and the field is emptied, whatever
// happens; kPasswordNotText (vorn::Invalid) when the text is not valid UTF-16.
SecretBytes take_password(HWND edit);

}  // namespace vorn::panel
