#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/active_coins.hpp"
#include "core/block.hpp"
#include "core/block_hashes.hpp"
#include "core/block_index.hpp"
#include "core/coins_view.hpp"
#include "core/journal_cursor.hpp"
#include "core/signature_check.hpp"

namespace vorn {

// Local memory budgets. Exhausting one is not a fault of the block, so it raises
// ResourceLimit and leaves the block unjudged; but for the index entries, deltas and coins
// of a state backed by a store, which drops the oldest stored ones from memory instead.
struct ChainLimits {
    std::uint64_t max_index_entries = 250'000;    // index entries held in memory, genesis aside
    std::uint64_t max_delta_entries = 1'000'000;  // delta entries held in memory
    std::uint64_t max_active_utxos = 500'000;     // active coins held in memory
    std::uint64_t max_body_bytes = 134'217'728;   // encoded bodies held in memory
};

// Of what a store already holds, memory keeps at most this many index entries and clean
// coins, within the budgets: those that came into memory last (the tip's neighbourhood, the
// coins blocks created or spent lately). What a node holds of its chain then stays the same
// however long the chain grows, since everything older is read back from the store as it is
// asked for; the budgets still bound what the store does not hold yet.
inline constexpr std::uint64_t kStoredEntriesKept = 1'024;
inline constexpr std::uint64_t kStoredCoinsKept = 4'096;

// The chain of one network: every accepted block on every branch, the active tip and the
// UTXO set as of that tip, held in memory or, once a store holds them, partly read back
// from it. Not synchronised: callers serialise their calls, reads included, since a read
// may bring an entry or a coin into memory.
//
// Invariants: every entry's parent is indexed (but genesis's); active is the genesis set
// (empty) with the deltas from genesis to tip applied, whether memory or a store holds its
// coins; each work_sum is the parent's plus the block's own work; no entry has more work
// than the tip once a call has returned.
struct ChainState {
    ChainState(NetworkId network, ChainLimits limits);

    // The journal that serves non-resident bodies; empty until one is loaded or written.
    std::string body_store_path;
    NetworkId network;
    ChainLimits limits;
    // Delta entries held in memory.
    std::uint64_t used_delta_entries = 0;
    // Encoded bytes of the bodies held in memory.
    std::uint64_t used_body_bytes = 0;
    BlockIndex index;
    Hash512 tip{};
    ActiveCoins active;
    // Blocks accepted since construction, genesis excluded, in acceptance order: the
    // order in which the journal stores them.
    AcceptanceOrder accepted;
    std::optional<JournalCursor> journal_cursor;
    // The snapshot file the state was loaded from; cleared by each journal write.
    std::string source_path;
    // Serves the deltas and entries dropped from memory; set once a store holds the chain's
    // blocks.
    std::shared_ptr<const BlockStore> block_store;
    // How many blocks of the acceptance order the block store holds, and the tip of the
    // active chain it records.
    std::uint64_t stored_blocks = 0;
    Hash512 stored_tip{};
    // The active chain above the block where it leaves the one the store records (genesis
    // without a store), worked out again when either tip has moved.
    struct ActiveAboveStore {
        Hash512 tip{};
        Hash512 stored_tip{};
        std::uint64_t fork_height = 0;
        std::vector<Hash512> ids;
        bool valid = false;
    };
    mutable ActiveAboveStore active_above_store;

    // "unknown block" for an id that is not indexed.
    const BlockIndexEntry& entry(const Hash512& id) const { return index.at(id); }
    const BlockIndexEntry& tip_entry() const { return index.at(tip); }
    // The whole active set, for a state that holds it in memory (a reader's): "active
    // coins not in memory" for one whose coins are served by a store.
    const UtxoMap& active_set() const { return active.all(); }
};

// Validates `block` fully against its own branch, stores it with its delta and work, and
// makes it the tip when its branch has strictly more work. Every rule is checked before
// anything is stored, so a refused block leaves the state exactly as it was. The block's
// signatures go to `signatures` together; the overload without it checks them one by one
// on the calling thread.
Hash512 accept_block(ChainState& state, const Block& block, SignatureChecker& signatures);
Hash512 accept_block(ChainState& state, const Block& block);
// The same, for a caller that has already worked out the block's encoded size and its
// hashes, as a replay of stored blocks does. The block's transactions move into the index
// once it is accepted; a refused block is left as it was.
Hash512 accept_block(ChainState& state, Block&& block, std::uint64_t encoded_size,
                     const BlockHashes& hashes, SignatureChecker& signatures);

// Backs `state` with `store`, which holds the first `stored_blocks` blocks of its acceptance
// order and the active chain up to the tip as it stands, and drops the oldest stored deltas
// and entries from memory until at most max_delta_entries and max_index_entries are held
// (or none is left to drop).
void release_stored_blocks(ChainState& state, std::shared_ptr<const BlockStore> store,
                           std::uint64_t stored_blocks);

// Makes `state`, as constructed and with its tip set, the chain `store` holds: its first
// `stored_blocks` blocks and the active chain up to that tip, none of whose entries memory
// holds until they are read.
void start_from_stored_blocks(ChainState& state, std::shared_ptr<const BlockStore> store,
                              std::uint64_t stored_blocks);

// Drops entries of stored blocks that reads brought into memory, down to kStoredEntriesKept
// (or the budget, when lower). Only this and the calls that change the state move entries
// out of memory.
void trim_index(ChainState& state);

// Rests `state`'s active set on `store`, which now holds it exactly as it stands, and drops
// clean coins from memory down to kStoredCoinsKept (or max_active_utxos, when lower).
void release_stored_coins(ChainState& state, std::shared_ptr<const CoinStore> store);

// A block's delta, read back from the delta store when it is no longer in memory.
std::vector<DeltaEntry> block_delta(const ChainState& state, const Hash512& id);

// The id of the active chain's block at `height`; nothing above the tip.
std::optional<Hash512> active_block_at(const ChainState& state, std::uint64_t height);
// Whether an indexed block lies on the active chain.
bool on_active_chain(const ChainState& state, const Hash512& id);

// Makes an indexed block with at least the tip's work the active tip; used by loaders
// after replaying their blocks.
void activate_tip(ChainState& state, const Hash512& id);

// The blocks between two indexed blocks: `down` from `from` to just above their common
// ancestor, then `up` from just above it to `to`, each in the order a walk takes them.
struct ChainPath {
    std::vector<Hash512> down;
    std::vector<Hash512> up;
};
ChainPath path_between(const ChainState& state, const Hash512& from, const Hash512& to);

// The UTXO set as of block `id`, reached by undoing deltas from the tip to the fork
// point and redoing them up to `id`. The view borrows state.active.
CoinsView view_at(const ChainState& state, const Hash512& id);

// The next block on the tip: a coinbase paying subsidy plus fees to `owner`, then
// `transactions`, validated as a block (which is how mempool transactions are checked),
// with nonce 0 for the miner to search. Its signatures are checked by `signatures` (the
// node passes its cache of verified ones), one by one without it.
Block build_candidate(const ChainState& state, const KeyId& owner, std::uint64_t timestamp,
                      const std::vector<Transaction>& transactions, SignatureChecker& signatures);
Block build_candidate(const ChainState& state, const KeyId& owner, std::uint64_t timestamp,
                      const std::vector<Transaction>& transactions);

// The time a child of `parent` must be stamped after: the median of its last 11 blocks.
std::uint64_t median_time_past(const ChainState& state, const Hash512& parent);

// The target a child of `parent` must carry.
Hash512 next_target(const ChainState& state, const Hash512& parent);

}  // namespace vorn
