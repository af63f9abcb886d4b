/*
 * Turns digit text into a 64-bit number, refusing other characters and overflow.
 */
#include "core/decimal_text.hpp"

#include <limits>

namespace vorn {

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
    if (text.empty()) return std::nullopt;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t digit = std::uint64_t(c - '0');
        // Tested before multiplying, which would wrap: after 1844674407370955161 a 5 still fits, a
        // 6 does not.
        if (value > (kMax - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace vorn
