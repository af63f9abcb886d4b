/*
 * Checks that big-endian byte strings convert to numbers and back and compare by value, whatever
 * zeros lead them.
 */
#include <gtest/gtest.h>

#include "core/bignum.hpp"

namespace vorn {
namespace {

TEST(BigNum, BytesRoundTripWithMinimumLength) {
    EXPECT_EQ(BigNum::zero().to_bytes(0), Bytes{});
    EXPECT_EQ(BigNum::from_bytes(Bytes{}).to_bytes(2), (Bytes{0, 0}));
    EXPECT_EQ(BigNum::from_bytes(Bytes{0, 0, 1, 2}).to_bytes(0), (Bytes{1, 2}));
    EXPECT_EQ(BigNum::from_bytes(Bytes{1, 2, 3}).to_bytes(1), (Bytes{1, 2, 3}));
}

TEST(BigNum, ComparisonIgnoresLeadingZeros) {
    EXPECT_FALSE(numerically_greater(Bytes{0, 0, 1}, Bytes{1}));
    EXPECT_FALSE(numerically_greater(Bytes{1}, Bytes{0, 0, 1}));
    EXPECT_TRUE(numerically_greater(Bytes{0, 2}, Bytes{1}));
    // {1, 0} is 256 and {0xff} is 255, so comparing first bytes alone would answer wrongly.
    EXPECT_TRUE(numerically_greater(Bytes{1, 0}, Bytes{0xff}));
    EXPECT_FALSE(numerically_greater(Bytes{}, Bytes{0}));
}

}  // namespace
}  // namespace vorn
