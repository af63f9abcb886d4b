#pragma once

#include <cstdint>
#include <optional>

#include "core/block.hpp"

namespace vorn {

struct Node;

// A mined block joins the chain: accepted, the mempool re-validated on the new tip, and
// everything persisted.
void accept_mined_block(Node& node, const Block& block, std::int64_t now);

// The development network's block generator: mines `count` (1..100) blocks paying
// `payout` right away, on the calling thread.
void mine_blocks_now(Node& node, const KeyId& payout, std::uint32_t count,
                     std::uint64_t wall_seconds, std::int64_t now);

}  // namespace vorn
