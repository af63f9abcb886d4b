// Any text as an amount in atoms: accepted exactly when it is a non-empty run of ASCII
// digits worth at most 21 million VORN, and then worth what the digits say.
#include <cstdlib>
#include <string_view>

#include "core/errors.hpp"
#include "wallet/payment.hpp"

namespace {

constexpr std::uint64_t kMaxAtoms = 2'100'000'000'000'000;

// The digits' value, capped just above the largest amount so it cannot overflow.
std::uint64_t capped_value(std::string_view text) {
    std::uint64_t value = 0;
    for (char c : text) value = std::min(value * 10 + std::uint64_t(c - '0'), kMaxAtoms + 1);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == text.npos;
    const bool valid = digits && capped_value(text) <= kMaxAtoms;
    try {
        std::uint64_t atoms = vorn::parse_atoms(text);
        if (!valid || atoms != capped_value(text)) std::abort();
    } catch (const vorn::Invalid&) {
        if (valid) std::abort();
    }
    return 0;
}
