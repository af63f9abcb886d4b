#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/chain_state.hpp"
#include "storage/lmdb_env.hpp"
#include "storage/state_store_format.hpp"

namespace vorn {

// The state store's path for the chain at `chain_path`: that path with ".state" appended.
std::string state_store_path(std::string_view chain_path);

// What a reader asks of the store without loading the chain: the tip's height and one
// owner's coins in outpoint order.
struct OwnerCoins {
    std::uint64_t tip_height = 0;
    std::vector<std::pair<Outpoint, Coin>> coins;
};

// The validated state of one chain as its journal leaves it at some committed frame (see
// state_store_format.hpp). Only the node that holds the chain's lock writes it; any number
// of readers in other processes read it at the same time, each in a consistent snapshot.
// A store that does not match its journal is never used: it costs a replay, never a state.
class StateStore {
public:
    // The node's store for the chain at `chain_path`, created owner-only when missing. One
    // that cannot be opened (a damaged or truncated file) is emptied and made anew; what
    // cannot be made anew throws, and `note` tells of a store that was made anew.
    static StateStore open_for_writing(std::string_view chain_path, std::string& note);
    // A reader's handle; nothing when there is no store, or it is not a regular file, or
    // it cannot be opened.
    static std::optional<StateStore> open_for_reading(std::string_view chain_path);

    // The state held for the journal at `journal_path` of `network`, with its journal
    // cursor at the store's position, when the store holds one that matches a committed
    // frame of that journal and passes every check; otherwise nothing, and `why` says why.
    // The frames after the position are the caller's to replay (replay_journal_tail). The
    // deltas stay in the store, which the state reads them from (block_reader); so do the
    // index entries and the coins for the writer's handle, whose state reads them as it
    // needs them (block_reader, coin_reader), having read only the tip and its nearest
    // ancestors at start. A reader's state holds every entry and coin: the writer's next
    // commit changes the coins and the active chain under it, where blocks once stored
    // never change.
    std::optional<ChainState> load(std::string_view journal_path, NetworkId network,
                                   std::string& why, const ChainLimits& limits = {});

    // Makes the store hold `state` as of its journal cursor, in one transaction: only what
    // changed since the last load or commit when that is known, the whole state otherwise
    // (which needs every index entry and delta in memory). Reads back the bodies of blocks
    // that join or leave the active chain from the journal. A failure leaves the store as it
    // was and makes the next commit a whole one.
    void commit(const ChainState& state);
    // Gives back the pages of the store's file that reading and writing it made resident in
    // this process (LmdbEnv::release_resident_pages); the next read maps them again.
    void release_resident_pages() const;
    // Gives those back and also the memory LMDB keeps from the largest write transaction, by
    // opening the store again (LmdbEnv::reopen); only with no transaction of its readers open.
    // False, nothing done, when the store's path no longer names its file.
    bool release_kept_pages();

    // Serves a state the entries and deltas of the blocks this store holds and its active
    // chain (release_stored_blocks after each commit); it shares the store's handle, so it
    // goes on reading what was committed when the store is gone.
    std::shared_ptr<const BlockStore> block_reader() const;
    // Serves a state the coins of the store's last commit, which it must hold exactly but
    // for the changes it keeps in memory (release_stored_coins after each commit).
    std::shared_ptr<const CoinStore> coin_reader() const;

    // Whether the store matches the journal at `journal_path` to its last byte.
    bool matches_journal_end(std::string_view journal_path, NetworkId network) const;

    // For readers, and only when the store matches the journal at `journal_path` exactly,
    // to its last byte (otherwise nothing): one owner's coins, and the height of the active
    // block holding a transaction (an empty inner value when no block holds it).
    std::optional<OwnerCoins> owner_coins(std::string_view journal_path, NetworkId network,
                                          const KeyId& owner) const;
    std::optional<std::optional<std::uint64_t>> confirmation_height(std::string_view journal_path,
                                                                    NetworkId network,
                                                                    const Hash512& txid) const;

private:
    StateStore(LmdbEnv env, bool writer)
        : env_(std::make_shared<LmdbEnv>(std::move(env))), writer_(writer) {}
    void write(const ChainState& state, const StorePosition& target);

    std::shared_ptr<LmdbEnv> env_;
    // What the store holds as this handle last loaded or committed it.
    std::optional<StorePosition> known_;
    bool writer_ = false;
};

}  // namespace vorn
