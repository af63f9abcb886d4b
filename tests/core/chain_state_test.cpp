#include <gtest/gtest.h>

#include "core/genesis.hpp"
#include "core/money.hpp"
#include "core/pow.hpp"
#include "tests/support/chain_builder.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/funded_chain.hpp"

namespace vorn {
namespace {

using test::ChainBuilder;
using test::coinbase_output;
using test::failure_of;
using test::make_spend;
using test::owner;
using test::TestKey;

// Everything a refused block must leave as it was.
struct Snapshot {
    Hash512 tip;
    std::uint64_t used_delta_entries;
    std::uint64_t used_body_bytes;
    std::size_t index_size;
    std::vector<Hash512> accepted;
    UtxoMap active;

    explicit Snapshot(const ChainState& s)
        : tip(s.tip),
          used_delta_entries(s.used_delta_entries),
          used_body_bytes(s.used_body_bytes),
          index_size(s.index.held().size()),
          accepted(s.accepted.all()),
          active(s.active_set()) {}
    bool operator==(const Snapshot&) const = default;
};

TEST(ChainState, NewStateHoldsOnlyGenesis) {
    ChainState state(kLocalNet, ChainLimits{});
    EXPECT_EQ(state.index.held().size(), 1u);
    EXPECT_EQ(state.tip, block_id(genesis_block(kLocalNet).header));
    EXPECT_TRUE(state.active_set().empty());
    EXPECT_TRUE(state.accepted.empty());
    EXPECT_EQ(state.tip_entry().work_sum, (Bytes{2}));
    EXPECT_EQ(failure_of([] { ChainState(kTestnet, ChainLimits{}); }), "testnet remains reserved");
    EXPECT_EQ(failure_of([&] { state.entry(Hash512{}); }), "unknown block");
}

TEST(ChainState, ExtendingTheTipAndEqualWorkSideBranches) {
    ChainBuilder builder;
    Block first = builder.add_block({.owner = owner(1)});
    Hash512 first_id = block_id(first.header);
    EXPECT_EQ(builder.tip(), first_id);
    EXPECT_EQ(builder.state().active_set().size(), 1u);

    // A sibling with the same work is fully validated and stored, but the first branch
    // to reach a work sum keeps the tip.
    Block sibling = builder.add_block({.parent = first.header.prev, .owner = owner(2)});
    Hash512 sibling_id = block_id(sibling.header);
    EXPECT_EQ(builder.tip(), first_id);
    EXPECT_EQ(builder.state().entry(sibling_id).delta.size(), 1u);
    EXPECT_EQ(builder.state().entry(sibling_id).work_sum, builder.state().tip_entry().work_sum);
    EXPECT_EQ(builder.state().accepted, (std::vector<Hash512>{first_id, sibling_id}));
    EXPECT_EQ(builder.state().active_set().begin()->second.owner, owner(1));
}

TEST(ChainState, OvertakingSideBranchSwitchesTheTipInOneStep) {
    const TestKey& alice = test::alice_key();
    ChainBuilder builder;
    Block funding = builder.add_block({.owner = alice.id});
    Block fork_point = builder.extend(100);
    Hash512 fork_id = block_id(fork_point.header);

    // Main branch: two blocks, the first spending alice's matured coinbase.
    Transaction spend =
        make_spend(kLocalNet, {coinbase_output(funding, alice)}, {TxOutput{1'000, owner(7)}});
    builder.add_block({.owner = owner(3), .transactions = {spend}});
    Block old_tip = builder.extend(1, owner(3));

    // Side branch from the fork point: three blocks, overtaking by one.
    ChainBuilder reference;  // the same history, with the side branch applied directly
    for (const Hash512& id : builder.state().accepted) {
        if (builder.state().entry(id).header.height > fork_point.header.height) break;
        accept_block(reference.state(),
                     Block{builder.state().entry(id).header, *builder.state().entry(id).body});
    }
    Hash512 parent = fork_id;
    for (int i = 0; i < 3; ++i) {
        Block side = builder.make_block({.parent = parent, .owner = owner(4)});
        parent = accept_block(builder.state(), side);
        if (i == 0) {
            EXPECT_EQ(builder.tip(), block_id(old_tip.header));
        }
        accept_block(reference.state(), side);
    }
    EXPECT_EQ(builder.tip(), parent);
    EXPECT_EQ(builder.state().active_set(), reference.state().active_set());
    // The old branch stays indexed and alice's coin is unspent again.
    EXPECT_NO_THROW(builder.state().entry(block_id(old_tip.header)));
    EXPECT_TRUE(builder.state().active_set().contains(coinbase_output(funding, alice).outpoint));

    // The spend is valid again on the new branch.
    Block respend = builder.add_block({.owner = owner(5), .transactions = {spend}});
    EXPECT_EQ(builder.tip(), block_id(respend.header));
}

TEST(ChainState, AcceptanceRulesInOrder) {
    ChainBuilder builder;
    builder.extend(3);
    Block good = builder.make_block({.owner = owner(1)});

    // Rules checked after the proof of work need a re-mined header to be reached.
    auto altered = [&](auto change, bool remine = false) {
        Block block = good;
        change(block);
        if (remine) ChainBuilder::mine(block.header);
        return failure_of([&] { accept_block(builder.state(), block); });
    };
    EXPECT_EQ(altered([](Block& b) { b.header.version = 2; }), "header version or network");
    EXPECT_EQ(altered([](Block& b) { b.header.network = kMainnet; }), "header version or network");
    EXPECT_EQ(altered([](Block& b) { b.header.prev[0] ^= 1; }), "unknown parent");
    EXPECT_EQ(altered([](Block& b) { b.header.height += 1; }), "height");
    EXPECT_EQ(altered([](Block& b) { b.header.timestamp = 253'402'300'800; }), "timestamp range");
    EXPECT_EQ(altered([](Block& b) { b.header.target[63] ^= 1; }), "unexpected target");
    EXPECT_EQ(altered([](Block& b) { b.header.merkle_root[0] ^= 1; }, true), "merkle root");
    EXPECT_EQ(altered([](Block& b) { b.transactions.push_back(b.transactions[0]); }, true),
              "duplicate transaction");
    EXPECT_EQ(altered(
                  [](Block& b) {
                      // The first nonce that fails the proof of work.
                      b.header.nonce = 0;
                      while (check_proof_of_work(b.header)) ++b.header.nonce;
                  },
                  false),
              "invalid proof of work");

    accept_block(builder.state(), good);
    EXPECT_EQ(failure_of([&] { accept_block(builder.state(), good); }), "known block");
    // A known block with a broken rule reports the rule, not that it is known.
    // A known block id whose transactions do not match its header reports the mismatch,
    // not that the block is known.
    Block known_bad_root = good;
    known_bad_root.transactions[0].outputs[0].value -= 1;
    EXPECT_EQ(failure_of([&] { accept_block(builder.state(), known_bad_root); }), "merkle root");
}

TEST(ChainState, MedianTimePastUsesTheUpperMiddleOfShortWindows) {
    ChainBuilder builder;
    std::uint64_t base = builder.state().tip_entry().header.timestamp;
    // With genesis, the window of a parent at height 3 sorts to base, base+10, base+20,
    // base+30; position 2, the upper middle, is base+20.
    builder.add_block({.timestamp = base + 10});
    builder.add_block({.timestamp = base + 20});
    builder.add_block({.timestamp = base + 30});

    EXPECT_EQ(failure_of([&] { builder.add_block({.timestamp = base + 20}); }), "median time past");
    EXPECT_NO_THROW(builder.add_block({.timestamp = base + 21}));
}

TEST(ChainState, ExhaustedBudgetsLeaveTheStateUntouched) {
    struct {
        const char* name;
        ChainLimits limits;
        const char* message;
    } cases[] = {
        {"index",
         {.max_index_entries = 2},
         "local block index/delta budget exhausted; block not classified invalid"},
        {"delta",
         {.max_delta_entries = 2},
         "local block index/delta budget exhausted; block not classified invalid"},
        {"bodies",
         {.max_body_bytes = 600},
         "local block index/delta budget exhausted; block not classified invalid"},
        {"active",
         {.max_active_utxos = 2},
         "local active UTXO budget exhausted; block not classified invalid"},
    };
    for (const auto& c : cases) {
        ChainBuilder builder(c.limits);
        builder.extend(2, owner(1));
        Block third = builder.make_block({.owner = owner(1)});
        Snapshot before(builder.state());
        try {
            accept_block(builder.state(), third);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const ResourceLimit& limit) {
            EXPECT_STREQ(limit.what(), c.message) << c.name;
        }
        EXPECT_TRUE(Snapshot(builder.state()) == before) << c.name;
        EXPECT_FALSE(builder.state().index.contains(block_id(third.header))) << c.name;

        // The same block is fine for a state with the default budgets.
        ChainBuilder roomy;
        for (const Hash512& id : builder.state().accepted) {
            const BlockIndexEntry& e = builder.state().entry(id);
            accept_block(roomy.state(), Block{e.header, *e.body});
        }
        EXPECT_NO_THROW(accept_block(roomy.state(), third)) << c.name;
    }
}

TEST(ChainState, ActivateTip) {
    ChainBuilder builder;
    Block first = builder.extend(2, owner(1));
    Hash512 tip = builder.tip();
    UtxoMap active = builder.state().active_set();
    activate_tip(builder.state(), tip);
    EXPECT_EQ(builder.state().active_set(), active);
    EXPECT_EQ(failure_of([&] { activate_tip(builder.state(), first.header.prev); }),
              "snapshot tip work");
    EXPECT_EQ(failure_of([&] { activate_tip(builder.state(), Hash512{}); }), "snapshot tip work");
}

TEST(ChainState, ViewAtUnknownBlock) {
    ChainBuilder builder;
    EXPECT_EQ(failure_of([&] { view_at(builder.state(), Hash512{}); }), "unknown branch parent");
}

TEST(ChainState, CandidatePaysSubsidyPlusFeesInOneOutput) {
    const TestKey& alice = test::alice_key();
    ChainBuilder builder;
    builder.extend(8);
    // Not mature at height 10, so the candidate only carries the coinbase.
    Block ninth = builder.add_block({.owner = alice.id});
    Block candidate = build_candidate(builder.state(), owner(9), 1'900'000'000, {});
    EXPECT_EQ(candidate.header.height, 10u);
    EXPECT_EQ(candidate.header.prev, block_id(ninth.header));
    EXPECT_EQ(candidate.header.nonce, 0u);
    EXPECT_EQ(candidate.header.target, next_target(builder.state(), builder.tip()));
    ASSERT_EQ(candidate.transactions.size(), 1u);
    EXPECT_EQ(candidate.transactions[0].coinbase_height, 10u);
    EXPECT_EQ(candidate.transactions[0].outputs,
              (std::vector<TxOutput>{{5'000'000'000, owner(9)}}));
    EXPECT_EQ(candidate.header.merkle_root, merkle_root(candidate.transactions));

    // With a paying transaction the fee joins the subsidy.
    builder.extend(100);
    Transaction spend =
        make_spend(kLocalNet, {coinbase_output(ninth, alice)}, {TxOutput{4'999'990'000, owner(8)}});
    Block paid = build_candidate(builder.state(), owner(9), 1'900'000'000, {spend});
    EXPECT_EQ(paid.transactions[0].outputs, (std::vector<TxOutput>{{5'000'010'000, owner(9)}}));
    ChainBuilder::mine(paid.header);
    EXPECT_NO_THROW(accept_block(builder.state(), paid));

    // Invalid mempool content fails the candidate with the rule's message.
    EXPECT_EQ(
        failure_of([&] { build_candidate(builder.state(), owner(9), 1'900'000'000, {spend}); }),
        "missing UTXO");
}

}  // namespace
}  // namespace vorn
