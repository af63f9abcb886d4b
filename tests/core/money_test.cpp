/*
 * Pins the block subsidy at the edges of its halving intervals and the total that all subsidies
 * add up to.
 */
#include <gtest/gtest.h>

#include "core/money.hpp"

namespace vorn {
namespace {

TEST(Money, SubsidyHalvesEveryIntervalUntilNothingIsLeft) {
    struct {
        std::uint64_t height;
        std::uint64_t subsidy;
    } table[] = {
        {0, 0},
        {1, 5'000'000'000},
        {209'999, 5'000'000'000},
        {210'000, 2'500'000'000},
        {419'999, 2'500'000'000},
        {420'000, 1'250'000'000},
        {32 * 210'000, 1},
        {33 * 210'000 - 1, 1},
        {33 * 210'000, 0},
        {13'439'999, 0},
        {13'440'000, 0},
        {UINT64_MAX, 0},
    };
    for (const auto& row : table) EXPECT_EQ(block_subsidy(row.height), row.subsidy) << row.height;
}

TEST(Money, MaximumIssuanceIsTheSumOfAllSubsidiesAndBelowTheMoneyLimit) {
    // Height 0 pays nothing, so the first interval contributes 209,999 subsidies, not 210,000.
    EXPECT_EQ(max_issuance(), 2'099'994'997'690'000u);
    EXPECT_LT(max_issuance(), kMoneyLimit);
}

}  // namespace
}  // namespace vorn
