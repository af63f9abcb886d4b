#include "wallet/vorn_amount.hpp"

#include <algorithm>
#include <string>

#include "core/decimal_text.hpp"
#include "core/errors.hpp"
#include "core/money.hpp"

namespace vorn {

namespace {

bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The digits are known to be digits, so the parser's only refusal left is a value that
// does not fit in 64 bits, which is far above the money limit.
std::uint64_t whole_vorn(std::string_view digits) {
    if (digits.empty()) return 0;
    std::optional<std::uint64_t> value = parse_decimal_u64(digits);
    require(value && *value <= kMoneyLimit / kAtomsPerVorn, kVornAmountTooLarge);
    return *value;
}

}  // namespace

std::uint64_t parse_vorn(std::string_view text) {
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view decimals =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    require(whole.size() + decimals.size() > 0 && all_digits(whole) && all_digits(decimals),
            kVornAmountInvalid);
    require(decimals.size() <= kMaxVornDecimals, kVornAmountTooPrecise);

    const std::uint64_t atoms = whole_vorn(whole) * kAtomsPerVorn;
    std::string padded(decimals);
    padded.append(kMaxVornDecimals - decimals.size(), '0');
    const std::uint64_t fraction = *parse_decimal_u64(padded);
    require(fraction <= kMoneyLimit - atoms, kVornAmountTooLarge);
    return atoms + fraction;
}

}  // namespace vorn
