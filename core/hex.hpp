#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.hpp"

namespace vorn {

// Lower-case hexadecimal, high nibble first; the only form in which identities are shown.
std::string to_hex(ByteSpan bytes);

// The inverse for trusted text (constants, tool and test input): an odd length or a
// character outside [0-9a-fA-F] gives nothing.
std::optional<Bytes> from_hex(std::string_view text);

}  // namespace vorn
