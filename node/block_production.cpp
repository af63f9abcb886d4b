#include "node/block_production.hpp"

#include <algorithm>
#include <limits>

#include "core/chain_state.hpp"
#include "core/errors.hpp"
#include "core/network_profile.hpp"
#include "core/pow.hpp"
#include "node/mempool.hpp"
#include "node/node.hpp"

namespace vorn {

std::optional<std::uint64_t> next_block_timestamp(const Node& node, std::uint64_t wall_seconds) {
    const ChainState& chain = node.chain;
    const std::uint64_t earliest = kProfile.paced_mining ? median_time_past(chain, chain.tip) + 1
                                                         : chain.tip_entry().header.timestamp + 1;
    const std::uint64_t timestamp = std::max(earliest, wall_seconds);
    if (timestamp > wall_seconds + kFutureTimeWindow) return std::nullopt;
    return timestamp;
}

Block next_candidate(const Node& node, const KeyId& payout, std::uint64_t timestamp) {
    return build_candidate(node.chain, payout, timestamp, node.mempool.transactions(), *node.signatures);
}

void accept_mined_block(Node& node, const Block& block, std::int64_t now) {
    accept_block(node.chain, block, *node.signatures);
    rebuild_mempool(node, now);
    persist_state(node);
}

void mine_blocks_now(Node& node, const KeyId& payout, std::uint32_t count,
                     std::uint64_t wall_seconds, std::int64_t now) {
    for (std::uint32_t i = 0; i < count; ++i) {
        std::optional<std::uint64_t> timestamp = next_block_timestamp(node, wall_seconds);
        require(timestamp.has_value(), "tip is too far ahead of the local clock to mine");
        Block block = next_candidate(node, payout, *timestamp);
        search_nonce(block.header, std::numeric_limits<std::uint64_t>::max());
        accept_mined_block(node, block, now);
    }
}

}  // namespace vorn
