#pragma once

#include <string>
#include <string_view>

namespace vorn::text {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no truncated
// sequences. Text that fails this is never repaired or replaced.
bool is_valid_utf8(std::string_view text);

// `text` made safe to show on a terminal: every control character but the line feed (C0,
// DEL and C1) and every byte that is not part of strict UTF-8 becomes "\x" and two
// lower-case hex digits per byte; everything else is kept as it is.
std::string escape_control_characters(std::string_view text);

}  // namespace vorn::text
