#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "storage/journal_loader.hpp"
#include "storage/journal_writer.hpp"
#include "storage/state_store.hpp"
#include "tests/support/chain_files.hpp"
#include "tests/support/funded_chain.hpp"
#include "tests/support/temporary_directory.hpp"

namespace vorn {
namespace {

using test::every_coin;
using test::owner;
using test::same_chain;

constexpr std::uint64_t kHeldDeltaEntries = 4;
constexpr std::uint64_t kHeldCoins = 2;
constexpr std::uint64_t kHeldEntries = 2;

// A chain state that holds few deltas and coins in memory, persisted as the node persists
// it: the journal's append, the store's commit, then the stored deltas and coins leave
// memory.
class StoredStateTest : public test::FundedChain {
protected:
    std::string chain() const { return dir_.file("chain"); }

    void persist(ChainState& state) {
        persist_journal(state, chain());
        store().commit(state);
        release_stored_blocks(state, store().block_reader(), state.journal_cursor->block_count);
        release_stored_coins(state, store().coin_reader());
    }

    StateStore& store() {
        if (!store_) {
            std::string note;
            store_ = StateStore::open_for_writing(chain(), note);
        }
        return *store_;
    }

    // Two blocks on the old branch, six blocks below the last one `state` accepted, given to
    // both states: it overtakes the side branch again. Returns its new tip.
    Hash512 overtake_on_both(ChainState& loaded, ChainState& state) {
        test::ChainBuilder::BlockPlan back{.parent = state.accepted[state.accepted.size() - 6]};
        for (int i = 0; i < 2; ++i) {
            const Block block = builder_.make_block(back);
            accept_block(loaded, block);
            accept_block(state, block);
            back.parent = block_id(block.header);
        }
        return *back.parent;
    }

    Transaction pay(const test::Spendable& coin, const KeyId& to) const {
        return test::make_spend(kLocalNet, {coin}, {TxOutput{coin.coin.value - 1000, to}});
    }

    test::TemporaryDirectory dir_;
    std::optional<StateStore> store_;
};

// The fork point lies below every delta still held: the branch that overtakes spends the
// same coin as the one it replaces, so a walk that did not read the dropped deltas back
// would find that coin spent (or the old branch's coins still there).
TEST_F(StoredStateTest, AReorganisationBelowTheHeldDeltasReadsThemFromTheStore) {
    ChainState& state = builder_.state();
    const std::vector<test::Spendable> coins = fund_alice(1);
    persist(state);
    state.limits.max_delta_entries = kHeldDeltaEntries;
    const Hash512 fork = state.tip;
    builder_.add_block({.owner = owner(1), .transactions = {pay(coins[0], bob_.id)}});
    builder_.extend(3, owner(2));
    persist(state);
    EXPECT_LE(state.used_delta_entries, kHeldDeltaEntries);
    const Hash512 first_on_old_branch = state.accepted[state.accepted.size() - 4];
    EXPECT_TRUE(state.entry(first_on_old_branch).delta_dropped);
    EXPECT_TRUE(state.entry(fork).delta_dropped);

    const Block side = builder_.add_block(
        {.parent = fork, .owner = owner(3), .transactions = {pay(coins[0], owner(7))}});
    const Hash512 side_tip = block_id(builder_.extend(4, owner(4), block_id(side.header)).header);
    ASSERT_EQ(state.tip, side_tip);
    persist(state);
    EXPECT_LE(state.used_delta_entries, kHeldDeltaEntries);

    // The differential check: a full replay of the journal, every delta in memory.
    const ChainState replayed = load_journal(chain(), kLocalNet);
    EXPECT_TRUE(same_chain(replayed, state));
    EXPECT_EQ(every_coin(state), replayed.active_set());

    // Loaded from the store, the state holds none of the stored deltas and switches back
    // to the old branch when it overtakes again, as a full replay does.
    std::string why;
    std::optional<ChainState> loaded =
        StateStore::open_for_reading(chain())->load(chain(), kLocalNet, why, state.limits);
    ASSERT_TRUE(loaded) << why;
    EXPECT_EQ(loaded->used_delta_entries, 0u);
    EXPECT_TRUE(same_chain(replayed, *loaded));
    ASSERT_EQ(loaded->tip, overtake_on_both(*loaded, state));
    EXPECT_EQ(loaded->active_set(), every_coin(state));
}

// Memory holds at most a couple of entries of stored blocks after each commit (and genesis).
// A branch forking below all of them takes the tip as a full replay does, before and after
// the store has it; the acceptance order and the active chain, read back by sequence and by
// height, agree with the replay; a state started from the store, holding no stored entry,
// follows a switch back below what it holds as the one that wrote it.
TEST_F(StoredStateTest, AnIndexWithinItsBudgetAgreesWithAFullReplay) {
    ChainState& state = builder_.state();
    const std::vector<test::Spendable> coins = fund_alice(1);
    state.limits.max_index_entries = kHeldEntries;
    persist(state);
    EXPECT_LE(state.index.held().size(), kHeldEntries + 1);
    const Hash512 fork = state.tip;
    builder_.add_block({.owner = owner(1), .transactions = {pay(coins[0], bob_.id)}});
    builder_.extend(3, owner(2));
    persist(state);
    EXPECT_LE(state.index.held().size(), kHeldEntries + 1);
    ASSERT_FALSE(state.index.held().contains(fork));

    const Block side = builder_.add_block(
        {.parent = fork, .owner = owner(3), .transactions = {pay(coins[0], owner(7))}});
    const Hash512 side_tip = block_id(builder_.extend(4, owner(4), block_id(side.header)).header);
    ASSERT_EQ(state.tip, side_tip);
    // The store still records the old branch: the active chain above the fork is memory's.
    persist_journal(state, chain());
    EXPECT_TRUE(same_chain(load_journal(chain(), kLocalNet), state));
    persist(state);
    EXPECT_LE(state.index.held().size(), kHeldEntries + 1);
    const ChainState replayed = load_journal(chain(), kLocalNet);
    EXPECT_TRUE(same_chain(replayed, state));

    std::string why;
    std::optional<ChainState> loaded = store().load(chain(), kLocalNet, why, state.limits);
    ASSERT_TRUE(loaded) << why;
    EXPECT_EQ(loaded->index.held().size(), 1u);
    EXPECT_TRUE(same_chain(replayed, *loaded));
    // Reads brought every entry in; they leave again down to the budget.
    trim_index(*loaded);
    EXPECT_LE(loaded->index.held().size(), kHeldEntries + 1);
    ASSERT_EQ(loaded->tip, overtake_on_both(*loaded, state));
    EXPECT_TRUE(same_chain(state, *loaded));
}

// With budgets far above them (the defaults), what memory keeps of the stored chain after a
// commit is the working sets: a node that followed a long chain holds no more of it than
// one with a chain of a few thousand blocks.
TEST_F(StoredStateTest, MemoryKeepsOnlyAWorkingSetOfTheStoredChainWhateverTheBudgets) {
    ChainState& state = builder_.state();
    ASSERT_GT(state.limits.max_index_entries, kStoredEntriesKept + 100);
    ASSERT_GT(state.limits.max_active_utxos, kStoredCoinsKept + 100);
    const std::vector<test::Spendable> coins = fund_alice(2);
    std::vector<Transaction> splits;
    for (const test::Spendable& coin : coins) {
        const std::uint64_t outputs = kStoredCoinsKept / 2 + 100;
        splits.push_back(test::make_spend(
            kLocalNet, {coin},
            std::vector<TxOutput>(outputs, TxOutput{(coin.coin.value - 1000) / outputs, bob_.id})));
    }
    builder_.add_block({.owner = owner(1), .transactions = splits});
    builder_.extend(kStoredEntriesKept + 100, owner(2));
    ASSERT_GT(state.index.held().size(), kStoredEntriesKept + 100);
    ASSERT_GT(state.active.held().size(), kStoredCoinsKept + 100);
    persist(state);
    EXPECT_LE(state.index.held().size(), kStoredEntriesKept + 1);
    EXPECT_LE(state.active.held().size(), kStoredCoinsKept);
    EXPECT_TRUE(same_chain(load_journal(chain(), kLocalNet), state));
}

// Memory holds at most a couple of clean coins after each commit, and every coin changed
// since the last commit until the next. A branch forking below everything held spends coins
// only the store has, the state it switches to is the one a full replay reaches, and a state
// loaded from the store, holding no coin at all, goes on as the one that wrote it.
TEST_F(StoredStateTest, ACoinCacheWithinItsBudgetAgreesWithAFullReplay) {
    ChainState& state = builder_.state();
    const std::vector<test::Spendable> coins = fund_alice(3);
    state.limits.max_active_utxos = kHeldCoins;
    persist(state);
    EXPECT_LE(state.active.held().size(), kHeldCoins);
    ASSERT_GT(state.active.size(), 100u);
    const Hash512 fork = state.tip;

    builder_.add_block({.owner = owner(1), .transactions = {pay(coins[0], bob_.id)}});
    builder_.extend(3, owner(2));
    EXPECT_GT(state.active.held().size(), kHeldCoins);
    persist_journal(state, chain());
    const ChainState before_commit = load_journal(chain(), kLocalNet);
    EXPECT_EQ(every_coin(state), before_commit.active_set());
    EXPECT_EQ(state.active.size(), before_commit.active_set().size());
    persist(state);
    EXPECT_LE(state.active.held().size(), kHeldCoins);

    const Block side =
        builder_.add_block({.parent = fork,
                            .owner = owner(3),
                            .transactions = {pay(coins[0], owner(7)), pay(coins[1], owner(8))}});
    builder_.extend(4, owner(4), block_id(side.header));
    ASSERT_EQ(state.tip, state.accepted.back());
    persist(state);
    EXPECT_LE(state.active.held().size(), kHeldCoins);
    EXPECT_TRUE(same_chain(load_journal(chain(), kLocalNet), state));

    std::string why;
    std::optional<ChainState> loaded = store().load(chain(), kLocalNet, why, state.limits);
    ASSERT_TRUE(loaded) << why;
    EXPECT_TRUE(loaded->active.held().empty());
    const Block next =
        builder_.make_block({.owner = owner(5), .transactions = {pay(coins[2], bob_.id)}});
    accept_block(*loaded, next);
    accept_block(state, next);
    EXPECT_TRUE(same_chain(state, *loaded));
}

// Without a store to read them back from, a dropped delta is a local failure, never a
// verdict on the block that needed it.
TEST_F(StoredStateTest, ADeltaThatCannotBeReadBackLeavesTheBlockUnjudged) {
    ChainState& state = builder_.state();
    builder_.extend(2, owner(1));
    persist(state);
    const Hash512 fork = state.tip;
    state.limits.max_delta_entries = 1;
    builder_.extend(2, owner(2));
    persist(state);
    ASSERT_TRUE(state.entry(state.accepted[state.accepted.size() - 2]).delta_dropped);
    const Block side = builder_.make_block({.parent = fork, .owner = owner(3)});
    state.block_store.reset();
    EXPECT_THROW(accept_block(state, side), ResourceLimit);
}

}  // namespace
}  // namespace vorn
