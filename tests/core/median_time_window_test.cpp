#include <gtest/gtest.h>

#include "tests/support/chain_builder.hpp"
#include "tests/support/failure.hpp"

namespace vorn {
namespace {

using test::ChainBuilder;
using test::failure_of;
using test::owner;

// Fourteen blocks a minute apart, except that height 3 runs ahead of its successors. On the
// tip at height 14 the medians of the last 10, 11 and 12 timestamps then differ:
//   10 blocks (heights 5..14):  the upper middle is height 10's time, base + 600;
//   11 blocks (heights 4..14):  the middle is height 9's time, base + 540;
//   12 blocks (heights 3..14):  the upper middle is height 3's time, base + 570.
// Only the eleven-block median decides.
TEST(MedianTimePast, WindowIsElevenBlocksLongOnLongChains) {
    ChainBuilder builder;
    const std::uint64_t base = builder.state().tip_entry().header.timestamp;
    for (std::uint64_t height = 1; height <= 14; ++height) {
        builder.add_block({.timestamp = base + (height == 3 ? 570 : 60 * height)});
    }
    const Hash512 tip = builder.tip();

    struct {
        std::uint64_t offset;
        const char* outcome;
    } cases[] = {
        {540, "median time past"},
        {541, "no failure"},
        {570, "no failure"},
        {600, "no failure"},
    };
    for (const auto& c : cases) {
        Block child = builder.make_block(
            {.parent = tip, .owner = owner(std::uint8_t(c.offset)), .timestamp = base + c.offset});
        EXPECT_EQ(failure_of([&] { accept_block(builder.state(), child); }), c.outcome)
            << "base + " << c.offset;
    }
}

}  // namespace
}  // namespace vorn
