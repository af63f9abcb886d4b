/*
 * Builds two blocks and a third candidate, works out where each budget would stand with the third
 * included, then replays the chain under that limit and under one less. Each case sets a single
 * limit and leaves the others at their defaults, so a refusal can be traced to that budget.
 */
#include <gtest/gtest.h>

#include "tests/support/chain_builder.hpp"

namespace vorn {
namespace {

using test::ChainBuilder;
using test::owner;

// A budget that the next block uses up exactly takes the block; one unit less refuses it.
TEST(ChainBudgets, ExactlyUsedUpBudgetStillTakesTheBlock) {
    ChainBuilder builder;
    builder.extend(2, owner(1));
    const Block third = builder.make_block({.owner = owner(1)});
    const ChainState& probe = builder.state();
    const std::uint64_t bodies = probe.used_body_bytes + encode_block(third).size();
    const std::uint64_t deltas = probe.used_delta_entries + 1;  // its coinbase output
    // The accepted list leaves out genesis, so this is 2 + 1 = 3, and genesis does not count
    // against the index budget.
    const std::uint64_t blocks = probe.accepted.size() + 1;
    const std::uint64_t coins = probe.active_set().size() + 1;

    struct {
        const char* name;
        ChainLimits exact;
        ChainLimits short_by_one;
    } cases[] = {
        {"index", {.max_index_entries = blocks}, {.max_index_entries = blocks - 1}},
        {"delta", {.max_delta_entries = deltas}, {.max_delta_entries = deltas - 1}},
        {"bodies", {.max_body_bytes = bodies}, {.max_body_bytes = bodies - 1}},
        {"active", {.max_active_utxos = coins}, {.max_active_utxos = coins - 1}},
    };
    for (const auto& c : cases) {
        for (bool exact : {true, false}) {
            ChainState state(kLocalNet, exact ? c.exact : c.short_by_one);
            for (const Hash512& id : probe.accepted) {
                // The replay sits outside the try because the first two blocks must fit even the
                // short limits; acceptance order puts parents before children.
                const BlockIndexEntry& e = probe.entry(id);
                accept_block(state, Block{e.header, *e.body});
            }
            bool accepted = true;
            try {
                accept_block(state, third);
            } catch (const ResourceLimit&) {
                accepted = false;
            }
            EXPECT_EQ(accepted, exact) << c.name << (exact ? " exact" : " short by one");
            EXPECT_EQ(state.tip == block_id(third.header), exact) << c.name;
        }
    }
}

}  // namespace
}  // namespace vorn
