/*
 * Keeps a chain state's active coins, tip and block index in step as blocks are accepted, and
 * builds candidates on the tip. Acceptance checks the header, forms a view of the coins at the
 * parent by undoing and applying block deltas, validates against it, and only then writes to the
 * state. The active coin set is the one at state.tip, so the two change together. Once stores are
 * attached, older entries, deltas and coins may leave memory, and the functions here read deltas
 * and active ids back when a path needs them.
 */
#include "core/chain_state.hpp"

#include <algorithm>
#include <limits>

#include "core/bignum.hpp"
#include "core/errors.hpp"
#include "core/genesis.hpp"
#include "core/header_rules.hpp"
#include "core/money.hpp"
#include "core/pow.hpp"
#include "core/validation.hpp"

namespace vorn {

namespace {

constexpr const char* kIndexBudgetMessage =
    "local block index/delta budget exhausted; block not classified invalid";
constexpr const char* kActiveBudgetMessage =
    "local active UTXO budget exhausted; block not classified invalid";
constexpr const char* kDeltaStoreMessage =
    "local delta store unavailable; block not classified invalid";

// Counts the changes whose chosen side is empty: no `before` means the coin is created, no `after`
// means it is spent.
std::size_t count_without(const std::vector<DeltaEntry>& changes,
                          std::optional<Coin> DeltaEntry::*side) {
    return std::count_if(changes.begin(), changes.end(),
                         [side](const DeltaEntry& entry) { return !(entry.*side); });
}

// A delta dropped from memory, read back from the store that holds it.
std::vector<DeltaEntry> dropped_delta(const ChainState& state, const Hash512& id) {
    if (!state.block_store) throw ResourceLimit(kDeltaStoreMessage);
    return state.block_store->stored_delta(id);
}

void apply_block_delta(CoinsView& view, const ChainState& state, const Hash512& id,
                       DeltaDirection direction) {
    // An empty delta alone says nothing, as genesis has one too; the flag decides whether the
    // store must be asked.
    const BlockIndexEntry& entry = state.index.at(id);
    if (entry.delta_dropped) {
        view.apply_delta(dropped_delta(state, id), direction);
    } else {
        view.apply_delta(entry.delta, direction);
    }
}

// Clean coins, those the store holds as memory does, leave memory the oldest first.
void evict_stored_coins(ChainState& state) {
    state.active.evict(std::min(state.limits.max_active_utxos, kStoredCoinsKept));
}

// Drops the deltas, then the entries, of the oldest stored blocks until the budgets hold
// or none is left; genesis and the tip always stay.
void drop_stored_blocks(ChainState& state) {
    state.index.drop_deltas(state.used_delta_entries, state.limits.max_delta_entries);
    trim_index(state);
}

HeaderFinder index_finder(const ChainState& state) {
    // The finder keeps a reference to the state and must not outlive it; the header pointers it
    // returns hold only until the index next evicts.
    return [&state](const Hash512& id) -> const Header* {
        const BlockIndexEntry* found = state.index.find(id);
        return found ? &found->header : nullptr;
    };
}

// Returns the active ids above the point where the active chain leaves the store's recorded chain,
// cached in the state. Without a store the base is genesis, so the list covers the whole chain
// above it. The cache is reused while the base is the same and the tip is unchanged or one block
// further; any other move rebuilds it.
const ChainState::ActiveAboveStore& active_above_store(const ChainState& state) {
    ChainState::ActiveAboveStore& above = state.active_above_store;
    const Hash512 from = state.index.whole() ? genesis_id(state.network) : state.stored_tip;
    if (above.valid && above.stored_tip == from) {
        if (above.tip == state.tip) return above;
        // The tip grows by one block at a time far more often than it moves otherwise.
        if (state.tip_entry().header.prev == above.tip) {
            // Growing by one block leaves the fork point where it was, so fork_height stays.
            above.ids.push_back(state.tip);
            above.tip = state.tip;
            return above;
        }
    }
    above.ids = path_between(state, from, state.tip).up;
    // A tip at height 105 with three ids in the list puts the fork at 102, the ids standing for
    // 103 to 105.
    above.fork_height = state.tip_entry().header.height - above.ids.size();
    above.tip = state.tip;
    above.stored_tip = from;
    above.valid = true;
    return above;
}

}  // namespace

ChainState::ChainState(NetworkId network_id, ChainLimits chain_limits)
    : network(network_id), limits(chain_limits) {
    require(network == kLocalNet || network == kMainnet, "testnet remains reserved");
    Block genesis = genesis_block(network);
    BlockIndexEntry entry;
    entry.header = genesis.header;
    entry.body = genesis.transactions;
    entry.work_sum = block_work(genesis.header.target);
    tip = block_id(genesis.header);
    stored_tip = tip;
    // Genesis is added but never queued for eviction, so it stays in memory; it is not in
    // state.accepted either, whose sequence 0 is the first block accepted after it.
    index.add(tip, std::move(entry));
}

std::uint64_t median_time_past(const ChainState& state, const Hash512& parent) {
    return median_time_past(index_finder(state), parent);
}

Hash512 next_target(const ChainState& state, const Hash512& parent) {
    HeaderLookup lookup = [&state](const Hash512& id) -> const Header& {
        return state.index.at(id).header;
    };
    return next_target(state.network, lookup, parent);
}

ChainPath path_between(const ChainState& state, const Hash512& from, const Hash512& to) {
    // Walks both ends back through their parents: first the higher one down to the other's height,
    // then both together until they meet. From height 5 to height 7 with the common ancestor at 3,
    // `down` gets the blocks at 5 and 4 and `up` those at 4, 5, 6 and 7. The ancestor is in
    // neither list, and equal ends give two empty ones.
    ChainPath path;
    std::vector<Hash512> up_from_ancestor;
    Hash512 a = from;
    Hash512 b = to;
    const BlockIndexEntry* entry_a = &state.entry(a);
    const BlockIndexEntry* entry_b = &state.entry(b);
    auto step = [&state](Hash512& id, const BlockIndexEntry*& entry, std::vector<Hash512>& out) {
        out.push_back(id);
        id = entry->header.prev;
        // This may read an entry into the index, but map insertion moves no other entry and find
        // never evicts, so both entry pointers stay good.
        entry = &state.index.at(id);
    };
    while (entry_a->header.height > entry_b->header.height) step(a, entry_a, path.down);
    while (entry_b->header.height > entry_a->header.height) step(b, entry_b, up_from_ancestor);
    while (a != b) {
        step(a, entry_a, path.down);
        step(b, entry_b, up_from_ancestor);
    }
    // Collected from the far end back to the ancestor, so reversed into the order in which deltas
    // must be applied.
    path.up.assign(up_from_ancestor.rbegin(), up_from_ancestor.rend());
    return path;
}

CoinsView view_at(const ChainState& state, const Hash512& id) {
    require(state.index.contains(id), "unknown branch parent");
    // Starts from the active coins, which are those at the tip, and changes only the view. The
    // tip's delta is undone first, as each undo expects the coins just after its block; once the
    // common ancestor is reached, the other branch is applied upward. For the tip itself both
    // loops are empty.
    CoinsView view(state.active);
    const ChainPath path = path_between(state, state.tip, id);
    for (const Hash512& down : path.down) {
        apply_block_delta(view, state, down, DeltaDirection::backward);
    }
    for (const Hash512& up : path.up) apply_block_delta(view, state, up, DeltaDirection::forward);
    return view;
}

std::vector<DeltaEntry> block_delta(const ChainState& state, const Hash512& id) {
    const BlockIndexEntry& entry = state.entry(id);
    return entry.delta_dropped ? dropped_delta(state, id) : entry.delta;
}

void release_stored_coins(ChainState& state, std::shared_ptr<const CoinStore> store) {
    // The store must be in place before coins are evicted, since from then on it is what serves
    // them.
    state.active.rest_on(std::move(store));
    evict_stored_coins(state);
}

void release_stored_blocks(ChainState& state, std::shared_ptr<const BlockStore> store,
                           std::uint64_t stored_blocks) {
    stored_blocks = std::min<std::uint64_t>(stored_blocks, state.accepted.size());
    if (stored_blocks > state.stored_blocks) {
        // Has to run before accepted.rest_on below, which forgets these ids. With 10 blocks stored
        // before and 13 now, held_from(10) returns every id from sequence 10 on and the resize
        // keeps the first three.
        std::vector<Hash512> newly_stored = state.accepted.held_from(state.stored_blocks);
        newly_stored.resize(stored_blocks - state.stored_blocks);
        state.index.rest_on(store, newly_stored);
    } else {
        state.index.rest_on(store, {});
    }
    state.accepted.rest_on(store, stored_blocks);
    state.block_store = std::move(store);
    state.stored_blocks = stored_blocks;
    // The store must have recorded the active chain up to the current tip: active_block_at relies
    // on it for heights at and below the fork.
    state.stored_tip = state.tip;
    drop_stored_blocks(state);
}

void start_from_stored_blocks(ChainState& state, std::shared_ptr<const BlockStore> store,
                              std::uint64_t stored_blocks) {
    state.index.rest_on(store, {});
    state.accepted.start_from(store, stored_blocks);
    state.block_store = std::move(store);
    state.stored_blocks = stored_blocks;
    // The caller sets the tip first, as it is taken here for the tip the store recorded. Unlike
    // release_stored_blocks, nothing is queued or dropped.
    state.stored_tip = state.tip;
}

void trim_index(ChainState& state) {
    // Genesis is held on top of the budget.
    state.index.evict(std::min(state.limits.max_index_entries, kStoredEntriesKept) + 1, state.tip,
                      state.used_delta_entries);
}

std::optional<Hash512> active_block_at(const ChainState& state, std::uint64_t height) {
    const ChainState::ActiveAboveStore& above = active_above_store(state);
    if (height > above.fork_height) {
        // Compared as a difference, so a very large height cannot wrap. With the fork at 102 and
        // three ids, 104 gives ids[1] and 106 gives nothing.
        if (height - above.fork_height > above.ids.size()) return std::nullopt;
        return above.ids[height - above.fork_height - 1];
    }
    // Answered without the store, so a state that has none can still name genesis. Its other
    // heights never get past the branch above, as its fork height is 0.
    if (height == 0) return genesis_id(state.network);
    // Below the fork the active chain is the one the store records.
    if (!state.block_store) throw ResourceLimit(kDeltaStoreMessage);
    return state.block_store->stored_active(height);
}

bool on_active_chain(const ChainState& state, const Hash512& id) {
    const BlockIndexEntry* entry = state.index.find(id);
    // A side-branch block shares its height with an active block of another id, or lies above the
    // tip where there is none; both compare unequal.
    return entry && active_block_at(state, entry->header.height) == id;
}

namespace {

// The header's rules, checked before anything costly is done with the block's body.
void check_header(const ChainState& state, const Header& header) {
    check_header_rules(state.network, index_finder(state), header);
}

// `movable_body`, when given, is the block's own transaction list, which the index entry
// then takes over instead of copying.
Hash512 accept_checked_block(ChainState& state, const Block& block, std::uint64_t size,
                             const BlockHashes& hashes, SignatureChecker& signatures,
                             std::vector<Transaction>* movable_body) {
    // The checks and budget tests all come before index.add, the first write of the new block, so
    // a block they refuse leaves the tip, the coins and the counters as they were.
    const Header& header = block.header;
    // The reference has to last until work_sum is computed; the lookups in between may add entries
    // but do not evict any.
    const BlockIndexEntry& parent = state.entry(header.prev);
    require((hashes.merkle_root ? *hashes.merkle_root : merkle_root_of_ids(hashes.txids)) ==
                header.merkle_root,
            "merkle root");
    const Hash512 id = block_id(header);
    require(!state.index.contains(id), "known block");

    CoinsView view = view_at(state, header.prev);
    ValidationResult result = validate_transactions(block, view, signatures, &hashes);
    Bytes work_sum = add_work(parent.work_sum, block_work(header.target));
    // Strictly more work is needed, so on a tie the tip accepted earlier stays.
    const bool better = numerically_greater(work_sum, state.tip_entry().work_sum);

    const ChainLimits& limits = state.limits;
    // With a block store, a block's entry and delta are held only until the store has them;
    // what the budgets bound then is the memory of the stored ones. The same for coins.
    const bool entries_bounded = state.index.whole();
    const bool deltas_bounded = !state.block_store;
    const bool coins_bounded = state.active.whole();
    // accepted leaves out genesis, so a limit of 1000 admits 1000 blocks besides it. The body
    // limit applies with or without a store.
    if ((entries_bounded && state.accepted.size() >= limits.max_index_entries) ||
        state.used_body_bytes + size > limits.max_body_bytes ||
        (deltas_bounded &&
         state.used_delta_entries + result.delta.size() > limits.max_delta_entries)) {
        throw ResourceLimit(kIndexBudgetMessage);
    }

    std::vector<DeltaEntry> changes;
    if (better) {
        if (view.unchanged()) {
            // The block extends the tip: its delta, taken against the active set itself, is
            // the change, and finding every coin twice more to derive it again cost a fifth
            // of a replay's time outside signatures and hashing.
            changes = result.delta;
        } else {
            // The view stands at a parent off the tip. With the block's delta added, collect_delta
            // gives the net difference from the active set, so a single apply below leaves the old
            // branch and enters the new one.
            view.apply_delta(result.delta, DeltaDirection::forward);
            changes = view.collect_delta();
        }
        // With 100 active coins, three created and two spent, the new size is 101. A coin merely
        // replaced has both sides and counts for neither.
        std::uint64_t new_size = state.active.size() + count_without(changes, &DeltaEntry::before) -
                                 count_without(changes, &DeltaEntry::after);
        if (coins_bounded && new_size > limits.max_active_utxos) {
            throw ResourceLimit(kActiveBudgetMessage);
        }
    }

    // Taken now because the delta is moved into the entry below, while the counter is raised only
    // after the entry is added.
    const std::size_t delta_size = result.delta.size();
    BlockIndexEntry entry;
    entry.header = header;
    if (movable_body) {
        // This is the same list as block.transactions, so the block's transactions must not be
        // read after this point.
        entry.body = std::move(*movable_body);
    } else {
        entry.body = block.transactions;
    }
    entry.delta = std::move(result.delta);
    entry.txids = hashes.txids;
    entry.work_sum = std::move(work_sum);
    state.index.add(id, std::move(entry));
    state.used_delta_entries += delta_size;
    state.used_body_bytes += size;
    state.accepted.push_back(id);
    // A block without more work is still indexed with its delta, so that a later block on its
    // branch can be validated and can switch the chain over.
    if (better) {
        state.active.apply(changes);
        state.tip = id;
    }
    // Comes after the tip has moved, because eviction spares state.tip. It may evict the parent's
    // entry, so `parent` must not be used from here on.
    drop_stored_blocks(state);
    evict_stored_coins(state);
    return id;
}

}  // namespace

Hash512 accept_block(ChainState& state, const Block& block, SignatureChecker& signatures) {
    // Encoded only to learn the size charged to the body budget; the overload below is given it.
    const std::uint64_t size = encode_block(block).size();
    check_header(state, block.header);
    // Hashing is a good part of what acceptance costs beside the signatures, and needs
    // nothing of the chain.
    const BlockHashes hashes = hash_block(block, signatures);
    return accept_checked_block(state, block, size, hashes, signatures, nullptr);
}

Hash512 accept_block(ChainState& state, Block&& block, std::uint64_t encoded_size,
                     const BlockHashes& hashes, SignatureChecker& signatures) {
    // The ids are stored in the entry in place of hashing the body again, so there must be one for
    // each transaction.
    require(hashes.txids.size() == block.transactions.size(), "transaction ids");
    check_header(state, block.header);
    return accept_checked_block(state, block, encoded_size, hashes, signatures,
                                &block.transactions);
}

Hash512 accept_block(ChainState& state, const Block& block) {
    SequentialSignatureChecker signatures;
    return accept_block(state, block, signatures);
}

void activate_tip(ChainState& state, const Hash512& id) {
    const BlockIndexEntry* found = state.index.find(id);
    // Equal work is enough here, whereas an accepted block needs more to become the tip.
    require(found && !numerically_greater(state.tip_entry().work_sum, found->work_sum),
            "snapshot tip work");
    CoinsView view = view_at(state, id);
    // The view is built on the active set, so its collected delta is the net change from the old
    // tip to `id`; the tip follows at once to keep the two matched.
    state.active.apply(view.collect_delta());
    state.tip = id;
}

Block build_candidate(const ChainState& state, const KeyId& owner, std::uint64_t timestamp,
                      const std::vector<Transaction>& transactions) {
    SequentialSignatureChecker signatures;
    return build_candidate(state, owner, timestamp, transactions, signatures);
}

Block build_candidate(const ChainState& state, const KeyId& owner, std::uint64_t timestamp,
                      const std::vector<Transaction>& transactions, SignatureChecker& signatures) {
    const BlockIndexEntry& tip = state.tip_entry();
    // Checked before the height is raised by one, which would otherwise wrap to 0.
    require(tip.header.height != std::numeric_limits<std::uint64_t>::max(),
            "candidate height overflow");

    Block candidate;
    Header& header = candidate.header;
    header.version = 1;
    header.network = tip.header.network;
    header.height = tip.header.height + 1;
    header.prev = block_id(tip.header);
    header.timestamp = timestamp;
    header.target = next_target(state, header.prev);
    header.nonce = 0;

    // The coinbase goes in first without outputs, because the fees it collects are known only once
    // the other transactions have been validated.
    Transaction coinbase;
    coinbase.version = 1;
    coinbase.coinbase_height = header.height;
    candidate.transactions.reserve(transactions.size() + 1);
    candidate.transactions.push_back(std::move(coinbase));
    candidate.transactions.insert(candidate.transactions.end(), transactions.begin(),
                                  transactions.end());

    ValidationResult result = validate_transactions(candidate, CoinsView(state.active), signatures);
    std::uint64_t subsidy = block_subsidy(header.height);
    // Fees are compared with what the subsidy leaves of the limit, so the sum is not formed before
    // it is known to fit.
    require(result.fees <= kMoneyLimit - subsidy, "money range");
    // A subsidy of 50 and fees of 3 give one output of 53; when both are zero the coinbase keeps
    // no output.
    if (subsidy + result.fees > 0) {
        candidate.transactions.front().outputs.push_back(TxOutput{subsidy + result.fees, owner});
    }
    // Must follow the coinbase output, which changes that transaction and with it the root.
    header.merkle_root = merkle_root(candidate.transactions);
    // The bytes are discarded; the call makes anything encode_block refuses surface here and not
    // after the candidate is handed out.
    encode_block(candidate);
    return candidate;
}

}  // namespace vorn
