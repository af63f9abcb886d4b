#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorn {

// A non-empty run of ASCII digits (leading zeros allowed) that fits in 64 bits; nothing
// for anything else, signs and spaces included. The one reader of numbers typed by users.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

}  // namespace vorn
