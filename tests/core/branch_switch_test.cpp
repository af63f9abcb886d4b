#include <gtest/gtest.h>

#include "core/money.hpp"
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
using test::Spendable;
using test::TestKey;

// An output of a non-coinbase transaction, as the UTXO set holds it.
Spendable output_of(const Transaction& tx, std::uint32_t index, std::uint64_t height,
                    const TestKey& key) {
    const TxOutput& out = tx.outputs.at(index);
    return Spendable{Outpoint{transaction_id(tx), index}, Coin{out.value, out.owner, height, false},
                     &key};
}

// Alice's coinbase of height 1 is mature on top of a 101-block prefix; both branches below
// spend it, each in its own way.
class BranchSwitch : public test::FundedChain {
protected:
    void SetUp() override {
        coin_ = fund_alice(1).front();
        fork_ = builder_.tip();
    }

    // The same prefix with only `blocks` after it: the UTXO set a branch must yield.
    UtxoMap replayed(const std::vector<Block>& blocks) {
        ChainState state(kLocalNet, ChainLimits{});
        for (const Hash512& id : builder_.state().accepted) {
            const BlockIndexEntry& e = builder_.state().entry(id);
            if (e.header.height > builder_.state().entry(fork_).header.height) continue;
            accept_block(state, Block{e.header, *e.body});
        }
        for (const Block& block : blocks) accept_block(state, block);
        return state.active_set();
    }

    Hash512 fork_{};
    Spendable coin_;
};

TEST_F(BranchSwitch, SideBranchesAreValidatedOnTheirOwnBranchAndReappliedInOrder) {
    // Main branch: M1 pays alice's coin to bob; M2 spends that output and pays bob again.
    Transaction main_pay = make_spend(kLocalNet, {coin_}, {TxOutput{4'000'000'000, bob_.id}});
    Block m1 = builder_.add_block({.owner = owner(1), .transactions = {main_pay}});
    Transaction main_onward = make_spend(kLocalNet, {output_of(main_pay, 0, 102, bob_)},
                                         {TxOutput{3'000'000'000, bob_.id}});
    Block m2 = builder_.add_block({.owner = owner(1), .transactions = {main_onward}});
    const Hash512 main_tip = block_id(m2.header);

    // A side block may spend the coin that the main branch already spent.
    Transaction side_pay = make_spend(kLocalNet, {coin_}, {TxOutput{2'000'000'000, bob_.id}});
    Block s1 =
        builder_.make_block({.parent = fork_, .owner = owner(2), .transactions = {side_pay}});
    EXPECT_EQ(failure_of([&] { accept_block(builder_.state(), s1); }), "no failure");
    const Hash512 s1_id = block_id(s1.header);

    // It may not spend what only the main branch created, though the active set holds it.
    Spendable main_only = output_of(main_onward, 0, 103, bob_);
    ASSERT_TRUE(builder_.state().active_set().contains(main_only.outpoint));
    Block stray = builder_.make_block(
        {.parent = fork_,
         .owner = owner(2),
         .transactions = {make_spend(kLocalNet, {main_only}, {TxOutput{1'000, owner(9)}})},
         .coinbase_value = 5'000'000'000});
    EXPECT_EQ(failure_of([&] { accept_block(builder_.state(), stray); }), "missing UTXO");

    // S2 spends S1's output and ties with the main branch, which keeps the tip.
    Transaction side_onward = make_spend(kLocalNet, {output_of(side_pay, 0, 102, bob_)},
                                         {TxOutput{1'500'000'000, owner(8)}});
    Block s2 =
        builder_.make_block({.parent = s1_id, .owner = owner(2), .transactions = {side_onward}});
    EXPECT_EQ(failure_of([&] { accept_block(builder_.state(), s2); }), "no failure");
    EXPECT_EQ(builder_.tip(), main_tip);

    // S3 overtakes: its view undoes M2 then M1 and redoes S1 then S2, each on the state the
    // one before left.
    Block s3 = builder_.make_block({.parent = block_id(s2.header), .owner = owner(2)});
    EXPECT_EQ(failure_of([&] { accept_block(builder_.state(), s3); }), "no failure");
    EXPECT_EQ(builder_.tip(), block_id(s3.header));
    EXPECT_EQ(builder_.state().active_set(), replayed({s1, s2, s3}));
    EXPECT_TRUE(builder_.state().active_set().contains(Outpoint{transaction_id(side_onward), 0}));
    EXPECT_FALSE(builder_.state().active_set().contains(main_only.outpoint));

    // And back: two more main blocks undo S3, S2, S1 and redo M1, M2 and themselves.
    Block m4 = builder_.extend(2, owner(1), main_tip);
    EXPECT_EQ(builder_.tip(), block_id(m4.header));
    Block m3 = Block{builder_.state().entry(m4.header.prev).header,
                     *builder_.state().entry(m4.header.prev).body};
    EXPECT_EQ(builder_.state().active_set(), replayed({m1, m2, m3, m4}));
}

// The active-set budget is checked against the net change of a switch: the outputs the
// old branch loses count as much as those the new branch brings.
TEST_F(BranchSwitch, ActiveBudgetCountsWhatTheOldBranchLoses) {
    // 101 coins so far. The main branch pays alice's coin out in two outputs: 104 coins.
    Transaction main_pay = make_spend(
        kLocalNet, {coin_}, {TxOutput{1'000'000, owner(7)}, TxOutput{1'000'000, owner(7)}});
    builder_.add_block({.owner = owner(1), .transactions = {main_pay}});
    const Hash512 main_tip = block_id(builder_.add_block({.owner = owner(1)}).header);
    ASSERT_EQ(builder_.state().active_set().size(), 104u);
    const std::vector<Hash512> history = builder_.state().accepted.all();

    // A three-block side branch spending the coin into `outputs` outputs ends with
    // 103 + outputs coins; its last block brings one coin of its own.
    struct {
        std::uint32_t outputs;
        bool fits;
    } cases[] = {{1, true}, {2, false}};
    for (const auto& c : cases) {
        ChainState state(kLocalNet, ChainLimits{.max_active_utxos = 104});
        for (const Hash512& id : history) {
            const BlockIndexEntry& e = builder_.state().entry(id);
            accept_block(state, Block{e.header, *e.body});
        }
        ASSERT_EQ(state.active_set().size(), 104u);

        std::vector<TxOutput> outputs(c.outputs, TxOutput{1'000'000, owner(8)});
        Transaction side_pay = make_spend(kLocalNet, {coin_}, outputs);
        Block s1 =
            builder_.make_block({.parent = fork_, .owner = owner(2), .transactions = {side_pay}});
        accept_block(builder_.state(), s1);
        accept_block(state, s1);
        Block s2 = builder_.make_block({.parent = block_id(s1.header), .owner = owner(2)});
        accept_block(builder_.state(), s2);
        accept_block(state, s2);
        Block s3 = builder_.make_block({.parent = block_id(s2.header), .owner = owner(2)});

        const UtxoMap before = state.active_set();
        try {
            accept_block(state, s3);
            EXPECT_TRUE(c.fits) << c.outputs << " outputs: switched over the budget";
            EXPECT_EQ(state.tip, block_id(s3.header));
            EXPECT_EQ(state.active_set().size(), 104u);
        } catch (const ResourceLimit& limit) {
            EXPECT_FALSE(c.fits) << c.outputs << " outputs: " << limit.what();
            EXPECT_STREQ(limit.what(),
                         "local active UTXO budget exhausted; block not classified invalid");
            EXPECT_EQ(state.tip, main_tip);
            EXPECT_EQ(state.active_set(), before);
        }
    }
}

}  // namespace
}  // namespace vorn
