#pragma once

#include <cstdint>
#include <optional>

#include "core/block.hpp"

namespace vorn {

struct Node;

// Blocks are never stamped more than this far ahead of the local clock.
inline constexpr std::uint64_t kFutureTimeWindow = 7'200;

// The next block's timestamp: one second after the tip, or the clock when it is later. On a
// network with paced mining it is the clock, or the earliest time the median-time rule
// allows when that is later: a burst of blocks, or one stamped far ahead by a peer, does not
// hold the next block back. Nothing when that lies beyond the future-time window: mining
// waits for the clock.
std::optional<std::uint64_t> next_block_timestamp(const Node& node, std::uint64_t wall_seconds);

// The next block on the tip paying `payout` subsidy and fees, with the mempool in order.
Block next_candidate(const Node& node, const KeyId& payout, std::uint64_t timestamp);

// A mined block joins the chain: accepted, the mempool re-validated on the new tip, and
// everything persisted.
void accept_mined_block(Node& node, const Block& block, std::int64_t now);

// The development network's block generator: mines `count` (1..100) blocks paying
// `payout` right away, on the calling thread.
void mine_blocks_now(Node& node, const KeyId& payout, std::uint32_t count,
                     std::uint64_t wall_seconds, std::int64_t now);

}  // namespace vorn
