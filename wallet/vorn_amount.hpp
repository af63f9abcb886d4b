#pragma once

#include <cstdint>
#include <string_view>

namespace vorn {

// Amounts as a person types them in the panel: VORN with up to eight decimals, converted to
// atoms exactly (no floating point anywhere). The command line keeps atoms (parse_atoms);
// format_vorn shows atoms as VORN.

inline constexpr std::size_t kMaxVornDecimals = 8;

inline constexpr const char* kVornAmountInvalid =
    "amount must be a number of VORN such as 2.5 (digits and at most one point)";
inline constexpr const char* kVornAmountTooPrecise = "amount has more than 8 decimals";
inline constexpr const char* kVornAmountTooLarge = "amount above the 21,000,000 VORN money limit";

// Whole VORN digits, a point and decimal digits, either side of the point may be empty but
// not both: "2", "2.5", "2.", ".5", "0002.50000000". Leading zeros are allowed; signs,
// spaces, commas and exponents are not (kVornAmountInvalid). More than eight decimals,
// trailing zeros included, is kVornAmountTooPrecise; a value above the money limit, however
// many digits it has, kVornAmountTooLarge. Zero is a valid text: callers refuse it where it
// is no amount. All failures are vorn::Invalid.
std::uint64_t parse_vorn(std::string_view text);

}  // namespace vorn
