#pragma once

#include <cstdint>

namespace vorn {

inline constexpr std::uint64_t kAtomsPerVorn = 100'000'000;
// No output value, sum of values, fee total or subsidy-plus-fees may exceed this.
inline constexpr std::uint64_t kMoneyLimit = 2'100'000'000'000'000;
inline constexpr std::uint64_t kInitialSubsidy = 5'000'000'000;
inline constexpr std::uint64_t kHalvingInterval = 210'000;
// 64 halvings shift every subsidy to zero; heights above this earn nothing.
inline constexpr std::uint64_t kLastSubsidyHeight = 64 * kHalvingInterval - 1;
inline constexpr std::uint64_t kCoinbaseMaturity = 100;

// Zero at the genesis height and above the last subsidy height; otherwise the initial
// subsidy halved, rounding down, once per completed interval.
std::uint64_t block_subsidy(std::uint64_t height);

// The sum of every subsidy ever paid: 2,099,994,997,690,000 atoms.
std::uint64_t max_issuance();

}  // namespace vorn
