#pragma once

#include <string_view>

namespace vorn::platform {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no truncated
// sequences. Text that fails this is never repaired or replaced.
bool is_valid_utf8(std::string_view text);

}  // namespace vorn::platform
