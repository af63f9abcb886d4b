#include <gtest/gtest.h>

#include <algorithm>

#include "core/money.hpp"
#include "storage/block_body.hpp"
#include "storage/journal_loader.hpp"
#include "storage/journal_writer.hpp"
#include "storage/state_store.hpp"
#include "tests/support/chain_files.hpp"
#include "tests/support/funded_chain.hpp"
#include "tests/support/temporary_directory.hpp"
#include "wallet/chain_queries.hpp"

namespace vorn {
namespace {

using test::owner;
using test::read_file;
using test::same_chain;
using test::write_file;

// What a store that could answer says: the height, or that no active block holds it.
using Found = std::optional<std::optional<std::uint64_t>>;

ByteSpan text_key(std::string_view text) {
    return ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The store beside a journal, written the way the node writes it: the journal's append
// first, then the store's commit.
class StateStoreTest : public test::FundedChain {
protected:
    std::string chain() const { return dir_.file("chain"); }

    // As the node does, the transaction ids acceptance kept go once recorded: blocks that
    // later leave or rejoin the active chain are read back from the journal.
    void persist(ChainState& state) {
        persist_journal(state, chain());
        writer().commit(state);
        for (const Hash512& id : state.accepted) state.index.held_entry(id).txids.clear();
    }

    StateStore& writer() {
        if (!writer_) {
            std::string note;
            writer_ = StateStore::open_for_writing(chain(), note);
            EXPECT_EQ(note, "");
        }
        return *writer_;
    }

    StateStore reader() const {
        std::optional<StateStore> store = StateStore::open_for_reading(chain());
        if (!store) throw std::runtime_error("no store to read");
        return std::move(*store);
    }

    // The state a reader gets from the store: what it holds, then the journal's later frames.
    ChainState loaded_from_store() const {
        std::string why;
        std::optional<ChainState> state = reader().load(chain(), kLocalNet, why);
        if (!state) throw std::runtime_error("store not used: " + why);
        replay_journal_tail(*state, chain(), signatures_);
        return std::move(*state);
    }

    std::string why_not_used(NetworkId network = kLocalNet) const {
        std::string why;
        return reader().load(chain(), network, why) ? "used" : why;
    }

    // Everything a reader can ask of the store agrees with a full replay of the journal.
    void expect_agrees_with_replay(const std::vector<Hash512>& txids) {
        const ChainState replayed = load_journal(chain(), kLocalNet);
        const ChainState stored = loaded_from_store();
        EXPECT_TRUE(same_chain(replayed, stored));
        EXPECT_EQ(replayed.journal_cursor, stored.journal_cursor);
        // Committed at the journal's end, the store keeps every delta: none is in memory.
        EXPECT_EQ(stored.used_delta_entries, 0u);

        const StateStore store = reader();
        for (const KeyId& id : {alice_.id, bob_.id, KeyId{}, owner(9)}) {
            std::optional<OwnerCoins> coins = store.owner_coins(chain(), kLocalNet, id);
            ASSERT_TRUE(coins);
            EXPECT_EQ(coins->tip_height, replayed.tip_entry().header.height);
            std::vector<std::pair<Outpoint, Coin>> expected;
            for (const auto& [outpoint, coin] : replayed.active_set()) {
                if (coin.owner == id) expected.emplace_back(outpoint, coin);
            }
            EXPECT_EQ(coins->coins, expected);
            EXPECT_EQ(owner_balance(*coins).total_atoms, owner_balance(replayed, id).total_atoms);
        }
        for (const Hash512& txid : txids) {
            EXPECT_EQ(store.confirmation_height(chain(), kLocalNet, txid),
                      Found(confirmation_height(replayed, txid)));
        }
    }

    test::TemporaryDirectory dir_;
    std::optional<StateStore> writer_;
    mutable SequentialSignatureChecker signatures_;
};

// Payments, a side branch, a reorganisation that takes a payment out of the active chain
// and one that brings it back at another height: after each step the store says what a
// full replay says.
TEST_F(StateStoreTest, HoldsWhatAFullReplayLoadsThroughReorganisations) {
    ChainState& state = builder_.state();
    persist(state);  // genesis alone
    expect_agrees_with_replay({});

    const std::vector<test::Spendable> coins = fund_alice(2);
    persist(state);
    const Transaction pay_bob =
        test::make_spend(kLocalNet, {coins[0]},
                         {TxOutput{coins[0].coin.value / 2, bob_.id},
                          TxOutput{coins[0].coin.value / 2 - 1000, alice_.id}});
    const Hash512 fork = state.tip;
    builder_.add_block({.owner = owner(1), .transactions = {pay_bob}});
    builder_.extend(1, owner(2));
    builder_.extend(1, owner(3), fork);  // a side branch with less work
    persist(state);
    const Hash512 pay_id = transaction_id(pay_bob);
    const Hash512 first_coinbase =
        transaction_id(read_block_body(state, state.accepted[0]).transactions.at(0));
    expect_agrees_with_replay({pay_id, first_coinbase});
    EXPECT_EQ(reader().confirmation_height(chain(), kLocalNet, pay_id),
              Found(state.entry(fork).header.height + 1));

    // The side branch overtakes: the payment leaves the active chain.
    Hash512 side = builder_.extend(2, owner(4), state.accepted.back()).header.prev;
    ASSERT_EQ(state.entry(state.tip).header.prev, side);
    persist(state);
    expect_agrees_with_replay({pay_id});
    EXPECT_EQ(reader().confirmation_height(chain(), kLocalNet, pay_id),
              Found(std::optional<std::uint64_t>()));

    // Mined again on the new branch, higher up.
    builder_.add_block({.owner = owner(5), .transactions = {pay_bob}});
    persist(state);
    expect_agrees_with_replay({pay_id});
    EXPECT_EQ(reader().confirmation_height(chain(), kLocalNet, pay_id),
              Found(state.tip_entry().header.height));

    // A store written whole, beside a copy of the journal, holds the same as the one kept
    // up step by step.
    const std::string copy = dir_.file("copy");
    write_file(copy, read_file(chain()));
    std::string note;
    StateStore::open_for_writing(copy, note).commit(state);
    std::string why;
    std::optional<ChainState> whole =
        StateStore::open_for_reading(copy)->load(copy, kLocalNet, why);
    ASSERT_TRUE(whole) << why;
    EXPECT_TRUE(same_chain(loaded_from_store(), *whole));
}

TEST_F(StateStoreTest, ReplaysOnlyTheFramesAfterItsPosition) {
    ChainState& state = builder_.state();
    fund_alice(1);
    persist(state);
    builder_.extend(3, bob_.id);
    persist_journal(state, chain());  // the node stopped before the store's commit
    EXPECT_FALSE(reader().matches_journal_end(chain(), kLocalNet));
    EXPECT_FALSE(reader().owner_coins(chain(), kLocalNet, bob_.id));
    EXPECT_FALSE(reader().confirmation_height(chain(), kLocalNet, Hash512{}));
    const ChainState stored = loaded_from_store();
    EXPECT_TRUE(same_chain(load_journal(chain(), kLocalNet), stored));
    EXPECT_EQ(stored.journal_cursor, state.journal_cursor);

    // The commit catches up, and a crash's torn tail after it still leaves it usable.
    writer().commit(state);
    expect_agrees_with_replay({});
    Bytes torn = read_file(chain());
    torn.insert(torn.end(), {0, 0, 0, 0, 0, 0});
    write_file(chain(), torn);
    EXPECT_TRUE(same_chain(load_journal(chain(), kLocalNet), loaded_from_store()));
}

// Every store that does not match its journal is refused, with the reason.
TEST_F(StateStoreTest, IsNotUsedWhenItDoesNotMatchTheJournal) {
    ChainState& state = builder_.state();
    fund_alice(1);
    persist(state);
    const std::uint64_t first_end = state.journal_cursor->offset;
    builder_.extend(2, bob_.id);
    persist(state);
    const Bytes journal = read_file(chain());

    EXPECT_EQ(why_not_used(kMainnet), "other network");

    // The journal's tail was cut back to an earlier frame: the store is ahead of it.
    write_file(chain(), ByteSpan(journal).first(first_end));
    EXPECT_EQ(why_not_used(), "store does not match the journal");

    // Another chain's journal at the same path.
    test::ChainBuilder other;
    other.extend(4, owner(7));
    persist_journal(other.state(), dir_.file("other"));
    write_file(chain(), read_file(dir_.file("other")));
    EXPECT_EQ(why_not_used(), "store does not match the journal");
    write_file(chain(), journal);
    EXPECT_EQ(why_not_used(), "used");

    // A store of the format before deltas left the block records: rebuilt, never read.
    const Bytes store_before = read_file(state_store_path(chain()));
    const JournalCursor& cursor = *state.journal_cursor;
    const StorePosition position{kStateStoreFormat,  kLocalNet, cursor.digest,      cursor.offset,
                                 cursor.block_count, state.tip, state.active.size()};
    StorePosition older = position;
    older.format = kStateStoreFormat - 1;
    Bytes with_older = store_before;
    const Bytes current = seal_record(text_key(kPositionKey), encode_store_position(position));
    const Bytes replaced = seal_record(text_key(kPositionKey), encode_store_position(older));
    int positions = 0;
    for (auto at = with_older.begin(); (at = std::search(at, with_older.end(), current.begin(),
                                                         current.end())) != with_older.end();
         ++positions) {
        at = std::copy(replaced.begin(), replaced.end(), at);
    }
    ASSERT_GT(positions, 0);
    writer_.reset();
    write_file(state_store_path(chain()), with_older);
    EXPECT_EQ(why_not_used(), "other store format");
    write_file(state_store_path(chain()), store_before);

    // A damaged record: one byte of bob's coin in the file.
    const auto& [outpoint, coin] =
        *std::find_if(state.active_set().begin(), state.active_set().end(),
                      [&](const auto& entry) { return entry.second.owner == bob_.id; });
    const Bytes record = seal_record(outpoint_key(outpoint), encode_stored_coin(coin));
    Bytes store = read_file(state_store_path(chain()));
    // Older copies of its page may still lie in the file: every copy is damaged.
    int copies = 0;
    for (auto at = store.begin();
         (at = std::search(at, store.end(), record.begin(), record.end())) != store.end();
         ++copies) {
        *at ^= 1;
    }
    ASSERT_GT(copies, 0);
    writer_.reset();
    write_file(state_store_path(chain()), store);
    EXPECT_EQ(why_not_used(), "state store record damaged");
}

TEST_F(StateStoreTest, AnEmptyOrTruncatedStoreIsMadeAnew) {
    ChainState& state = builder_.state();
    writer();
    EXPECT_EQ(why_not_used(), "empty store");
    fund_alice(3);
    persist(state);
    writer_.reset();

    const std::string path = state_store_path(chain());
    // Its two meta pages and one more: Windows gives the file the whole map, so only a cut
    // this short is sure to leave pages in use behind on every platform.
    const Bytes whole = read_file(path);
    write_file(path, ByteSpan(whole).first(3 * 4096));
    EXPECT_FALSE(StateStore::open_for_reading(chain()));
    std::string note;
    StateStore made_anew = StateStore::open_for_writing(chain(), note);
    EXPECT_EQ(note, "store made anew: state store truncated");
    std::string why;
    EXPECT_FALSE(made_anew.load(chain(), kLocalNet, why));
    EXPECT_EQ(why, "empty store");
    made_anew.commit(state);
    expect_agrees_with_replay({});
}

}  // namespace
}  // namespace vorn
