/*
 * Checks the overlay of coin changes over a base map or over another view. A lookup goes from the
 * top layer down to the first one that knows the outpoint, where an empty optional marks a coin as
 * gone. The changes in a view can be collected as a delta of before and after values, and such a
 * delta can be applied to a map or replayed on a view in either direction.
 */
#include <gtest/gtest.h>

#include "core/coins_view.hpp"
#include "tests/support/failure.hpp"

namespace vorn {
namespace {

using test::failure_of;

Outpoint point(std::uint8_t tag, std::uint32_t index = 0) {
    Outpoint outpoint;
    outpoint.txid.fill(tag);
    outpoint.index = index;
    return outpoint;
}

// The fields besides the value are fixed, so two of these coins are equal exactly when their
// values are.
Coin coin(std::uint64_t value) {
    return Coin{value, KeyId{}, 1, false};
}

TEST(CoinsView, OverlaysStackAndShadowTheirBase) {
    UtxoMap base = {{point(1), coin(10)}, {point(2), coin(20)}};
    CoinsView lower(base);
    lower.set(point(1), std::nullopt);
    lower.set(point(3), coin(30));
    CoinsView upper(&lower);
    upper.set(point(2), coin(21));

    // The removal in the lower view has to hide the base's coin; falling through to the base would
    // bring back a spent one.
    EXPECT_EQ(upper.lookup(point(1)), nullptr);
    EXPECT_EQ(upper.lookup(point(2))->value, 21u);
    EXPECT_EQ(upper.lookup(point(3))->value, 30u);
    EXPECT_EQ(lower.lookup(point(2))->value, 20u);
    EXPECT_EQ(base.size(), 2u);
}

TEST(CoinsView, CollectDeltaIsTheNetChangeInOutpointOrder) {
    UtxoMap base = {{point(1), coin(10)}, {point(2), coin(20)}};
    CoinsView view(base);
    view.set(point(9), coin(90));
    view.set(point(1), std::nullopt);
    view.set(point(2), coin(20));  // same as the base: no entry
    view.set(point(5), coin(50));
    view.set(point(5), std::nullopt);  // created and spent: no entry

    std::vector<DeltaEntry> expected = {{point(1), coin(10), std::nullopt},
                                        {point(9), std::nullopt, coin(90)}};
    EXPECT_EQ(view.collect_delta(), expected);

    apply_changes(base, expected);
    EXPECT_EQ(base, (UtxoMap{{point(2), coin(20)}, {point(9), coin(90)}}));
}

TEST(CoinsView, DeltaReplaysForwardAndBackAndChecksTheState) {
    UtxoMap base = {{point(1), coin(10)}, {point(2), coin(20)}};
    std::vector<DeltaEntry> delta = {{point(1), coin(10), std::nullopt},
                                     {point(2), coin(20), coin(25)},
                                     {point(4), std::nullopt, coin(40)}};
    CoinsView view(base);
    view.apply_delta(delta, DeltaDirection::forward);
    EXPECT_EQ(view.lookup(point(1)), nullptr);
    EXPECT_EQ(view.lookup(point(2))->value, 25u);
    EXPECT_EQ(view.lookup(point(4))->value, 40u);

    // Point 1 is already gone, while the delta expects coin 10 there before the change, so a
    // second replay is refused.
    EXPECT_EQ(failure_of([&] { view.apply_delta(delta, DeltaDirection::forward); }),
              "undo/delta state mismatch");

    CoinsView back(base);
    back.apply_delta(delta, DeltaDirection::forward);
    back.apply_delta(delta, DeltaDirection::backward);
    for (std::uint8_t tag : {1, 2, 3, 4}) {
        const Coin* now = back.lookup(point(tag));
        auto was = base.find(point(tag));
        // Tag 3 was never present on either side. This assertion also guards the dereference of
        // was below, which would be invalid at the end iterator.
        ASSERT_EQ(now != nullptr, was != base.end()) << int(tag);
        if (now) {
            EXPECT_EQ(*now, was->second);
        }
    }
    EXPECT_TRUE(back.collect_delta().empty());

    // A coin that differs in any field is a mismatch too.
    std::vector<DeltaEntry> wrong_height = {{point(2), Coin{20, KeyId{}, 2, false}, coin(1)}};
    CoinsView other(base);
    EXPECT_EQ(failure_of([&] { other.apply_delta(wrong_height, DeltaDirection::forward); }),
              "undo/delta state mismatch");
}

}  // namespace
}  // namespace vorn
