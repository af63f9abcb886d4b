#pragma once

#include <cstdint>

#include "core/bytes.hpp"
#include "node/node.hpp"
#include "node/unproven_branches.hpp"

// Catching up by pulling: a blocks request carries a locator, the peer answers with the
// blocks that follow the first id it knows (node/block_serving.hpp), and this node accepts
// them, returns what a reorganisation disconnected to its mempool, persists, and takes the
// peer's mempool in.
namespace vorn {

// A peer's pool reply never names more transactions than a mempool holds.
inline constexpr std::uint32_t kMaxPeerPoolTransactions = 64;

// The blocks request for a peer that last sent `last_block` (all zero for none): the tip and
// the eleven blocks below it, then gaps doubling down the active chain, and genesis last,
// with `last_block` among them before the first of no greater height; at most 65 ids, none
// repeated back to back.
Bytes build_locator(Node& node, const Hash512& last_block);

// What one batch of blocks did.
struct BatchOutcome {
    // Records the batch held.
    std::uint32_t blocks = 0;
    // Of them, those new to this node: accepted, or held as headers of an unproven branch.
    std::uint32_t fresh = 0;
    // Of those, the ones accepted into the chain.
    std::uint32_t accepted = 0;
    // A held branch was proven: its blocks are to be fetched again from the fork.
    bool proven = false;
};

// Applies one exchange's blocks and pool replies. Each unknown block must lie within the
// future-time window of `wall_seconds`; a block that its branch admits (node/
// unproven_branches.hpp) must pass acceptance, any other is held as a header in
// `unproven`, the peer's branches. Stored blocks are skipped. `last_block` follows every
// block processed, known, new or held, and goes back to none when a held branch was proven,
// so that the peer sends it again from the fork. A chain budget that runs out is no fault
// of the peer: the batch ends there, logged, and nothing fails. Blocks accepted before a
// failure are kept: the mempool gets back what left the active chain and everything is
// persisted before the failure propagates, and the pool reply is then not read. Pool
// transactions that admission refuses are skipped. Failures: "truncated network payload",
// "block batch count", "peer block size", "block timestamp exceeds local future-time
// admission window", "trailing network payload", "peer mempool count", "peer transaction
// size", and those of decoding, of the header rules and of acceptance. `now` is the
// monotonic clock.
BatchOutcome apply_sync_reply(Node& node, ByteSpan blocks, ByteSpan pool, Hash512& last_block,
                              UnprovenBranches& unproven, std::int64_t now,
                              std::uint64_t wall_seconds);

// The blocks part of apply_sync_reply alone, for a peer asked for nothing else.
BatchOutcome apply_blocks_reply(Node& node, ByteSpan blocks, Hash512& last_block,
                                UnprovenBranches& unproven, std::int64_t now,
                                std::uint64_t wall_seconds);

// After the tip moved from `previous_tip`: re-validates the mempool on the new tip, then
// offers it the non-coinbase transactions of the blocks that left the active chain, oldest
// first. Refusals (conflicts, a full pool) drop the transaction.
void return_disconnected_transactions(Node& node, const Hash512& previous_tip, std::int64_t now);

}  // namespace vorn
