/*
 * Mines blocks on the calling thread and takes each one through acceptance, mempool rebuild and
 * persistence before the next candidate is built on it.
 */
#include "node/block_production.hpp"

#include <algorithm>
#include <limits>

#include "core/chain_state.hpp"
#include "core/errors.hpp"
#include "core/network_profile.hpp"
#include "core/pow.hpp"
#include "node/mempool.hpp"
#include "node/miner.hpp"
#include "node/node.hpp"

namespace vorn {

void accept_mined_block(Node& node, const Block& block, std::int64_t now) {
    accept_block(node.chain, block, *node.signatures);
    // Must follow accept_block: the pool is re-validated against the coins of the new tip, which
    // the block may have spent.
    rebuild_mempool(node, now);
    persist_state(node);
}

void mine_blocks_now(Node& node, const KeyId& payout, std::uint32_t count,
                     std::uint64_t wall_seconds, std::int64_t now) {
    for (std::uint32_t i = 0; i < count; ++i) {
        std::optional<std::uint64_t> timestamp = next_block_timestamp(node, wall_seconds);
        // wall_seconds stays the same for the whole batch, so a later pass can fail here while the
        // blocks of earlier passes remain accepted and persisted.
        require(timestamp.has_value(), "tip is too far ahead of the local clock to mine");
        Block block = next_candidate(node, payout, *timestamp);
        search_nonce(block.header, std::numeric_limits<std::uint64_t>::max());
        accept_mined_block(node, block, now);
    }
}

}  // namespace vorn
