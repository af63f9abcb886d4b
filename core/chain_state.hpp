#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/block.hpp"
#include "core/block_hashes.hpp"
#include "core/coins_view.hpp"
#include "core/journal_cursor.hpp"
#include "core/signature_check.hpp"

namespace vorn {

// Local memory budgets. Exhausting one is not a fault of the block, so it raises
// ResourceLimit and leaves the block unjudged; but for the deltas of a state backed by a
// delta store, which drops the oldest stored ones from memory instead.
struct ChainLimits {
    std::uint64_t max_index_entries = 250'000;    // blocks accepted after genesis
    std::uint64_t max_delta_entries = 1'000'000;  // delta entries held in memory
    std::uint64_t max_active_utxos = 500'000;     // size of the active UTXO set
    std::uint64_t max_body_bytes = 134'217'728;   // encoded bodies held in memory
};

struct BlockIndexEntry {
    Header header;
    // Held in memory until the journal stores the block; the genesis body always stays.
    std::optional<std::vector<Transaction>> body;
    // Where the block's encoding lies in the body store (the journal); 0 until stored.
    std::uint64_t body_offset = 0;
    std::uint32_t body_size = 0;
    // SHA3-512 of the block's encoding, which is the same wherever it is stored; zero until
    // worked out (by whoever hashed the block's bytes on receipt, else by the store).
    Hash512 body_checksum{};
    // The block's UTXO changes; empty for genesis, and once dropped from memory.
    std::vector<DeltaEntry> delta;
    // Whether `delta` was dropped, the state's delta store then serving it.
    bool delta_dropped = false;
    // The ids of the block's transactions, as acceptance worked them out, kept until the
    // state store has recorded them (which then drops them) so that it need not read the
    // block back nor hash it again.
    std::vector<Hash512> txids;
    // Cumulative work from genesis through this block, shortest big-endian form.
    Bytes work_sum;
};

// Where a chain state reads back the deltas it dropped from memory: a store that holds the
// index entry of every block of the acceptance order up to some count.
class DeltaStore {
public:
    virtual ~DeltaStore() = default;
    // The delta of a block the store holds. A store that cannot give it raises
    // ResourceLimit: a local failure, never a verdict on a block.
    virtual std::vector<DeltaEntry> stored_delta(const Hash512& id) const = 0;
};

// The in-memory chain of one network: every accepted block on every branch, the active
// tip and the UTXO set as of that tip. Not synchronised: callers serialise their calls.
//
// Invariants: every entry's parent is indexed (but genesis's); active is the genesis set
// (empty) with the deltas from genesis to tip applied; each work_sum is the parent's plus
// the block's own work; no entry has more work than the tip once a call has returned.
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
    std::map<Hash512, BlockIndexEntry> index;
    Hash512 tip{};
    UtxoMap active;
    // Blocks accepted since construction, genesis excluded, in acceptance order: the
    // order in which the journal stores them.
    std::vector<Hash512> accepted;
    std::optional<JournalCursor> journal_cursor;
    // The snapshot file the state was loaded from; cleared by each journal write.
    std::string source_path;
    // Serves the deltas dropped from memory; set once a store holds the chain's blocks.
    std::shared_ptr<const DeltaStore> delta_store;
    // How many blocks of the acceptance order the delta store holds, and how many of those
    // have been looked at for dropping (the oldest go first).
    std::uint64_t stored_blocks = 0;
    std::uint64_t deltas_released = 0;

    // "unknown block" for an id that is not indexed.
    const BlockIndexEntry& entry(const Hash512& id) const;
    const BlockIndexEntry& tip_entry() const;
    const UtxoMap& active_set() const { return active; }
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
// order, and drops the deltas of the oldest of them from memory until at most
// max_delta_entries are held (or none of those blocks has one left to drop).
void release_stored_deltas(ChainState& state, std::shared_ptr<const DeltaStore> store,
                           std::uint64_t stored_blocks);

// A block's delta, read back from the delta store when it is no longer in memory.
std::vector<DeltaEntry> block_delta(const ChainState& state, const Hash512& id);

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
