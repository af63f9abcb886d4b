/*
 * Checks the node's read and admission buckets, and a bucket built directly, by passing in times
 * in nanoseconds. Tokens return with elapsed time up to the capacity.
 */
#include <gtest/gtest.h>

#include "node/node.hpp"

namespace vorn {
namespace {

constexpr std::int64_t kStart = 1'000'000'000'000;

// The time stands still during the loop, so it ends once the tokens held at `now` are used up.
int take_all(TokenBucket& bucket, std::int64_t now) {
    int taken = 0;
    while (bucket.try_take(now)) ++taken;
    return taken;
}

TEST(TokenBucket, ReadRequestsThirtyTwoAtOnceThenOneEverySixteenth) {
    Node node(ChainState(kLocalNet, ChainLimits{}));
    // Sets the start of the refill period, so elapsed time counts from kStart.
    node.reads.refilled = kStart;
    EXPECT_EQ(take_all(node.reads, kStart), 32);
    EXPECT_FALSE(node.reads.try_take(kStart + 62'499'999));
    EXPECT_TRUE(node.reads.try_take(kStart + 62'500'000));
    EXPECT_FALSE(node.reads.try_take(kStart + 62'500'000));
}

TEST(TokenBucket, AdmissionsEightAtOnceThenOneEveryHalfSecond) {
    Node node(ChainState(kLocalNet, ChainLimits{}));
    node.admission.refilled = kStart;
    EXPECT_EQ(take_all(node.admission, kStart), 8);
    EXPECT_FALSE(node.admission.try_take(kStart + 499'999'999));
    EXPECT_TRUE(node.admission.try_take(kStart + 500'000'000));
    // A long pause refills to the capacity and no further.
    EXPECT_EQ(take_all(node.admission, kStart + 3'600'000'000'000), 8);
}

TEST(TokenBucket, ClockGoingBackwardsRefillsNothing) {
    TokenBucket bucket = TokenBucket::full(2, 1, kStart);
    EXPECT_EQ(take_all(bucket, kStart), 2);
    EXPECT_FALSE(bucket.try_take(kStart - 5'000'000'000));
    // At one token per second, one second past kStart is enough again, despite the earlier
    // backward reading.
    EXPECT_TRUE(bucket.try_take(kStart + 1'000'000'000));
}

}  // namespace
}  // namespace vorn
