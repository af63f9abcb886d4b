#include "node/dispatch.hpp"

#include <string>

#include "core/byte_reader.hpp"
#include "core/errors.hpp"
#include "core/network_profile.hpp"
#include "net/frame_format.hpp"
#include "net/peer_exchange.hpp"
#include "node/block_production.hpp"
#include "node/block_serving.hpp"
#include "node/mempool.hpp"
#include "node/miner.hpp"
#include "node/node.hpp"
#include "node/status.hpp"

namespace vorn {

namespace {

constexpr std::uint32_t kMaxMineCount = 100;

Bytes text_bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The development network's block generator: key id (32) then count (u32, 1..100).
Bytes mine_on_request(Node& node, ByteSpan payload, std::int64_t now, std::uint64_t wall_seconds) {
    ByteReader reader(payload);
    require(reader.remaining() >= 36, "truncated network payload");
    KeyId payout = reader.fixed<32>();
    std::uint32_t count = reader.u32();
    require(reader.remaining() == 0, "trailing network payload");
    require(count >= 1 && count <= kMaxMineCount, "mine count 1..100");
    mine_blocks_now(node, payout, count, wall_seconds, now);
    log_new_blocks(node, "mine_request");
    return text_bytes(status_text(node));
}

}  // namespace

Bytes dispatch_request(Node& node, std::uint8_t command, ByteSpan payload, bool from_control,
                       std::int64_t now, std::uint64_t wall_seconds) {
    namespace format = net::frame_format;
    const bool is_read = command == format::kBlocksRequest || command == format::kPoolRequest ||
                         command == format::kStatusRequest;
    if (is_read && !from_control) {
        // The refusal a peer reads as back-pressure; a view of a literal, so its data ends in NUL.
        require(node.reads.try_take(now), net::kReadRateLimitRefusal.data());
    }
    switch (command) {
        case format::kBlocksRequest:
            return serve_blocks(node, payload);
        case format::kMineRequest:
            if (kProfile.mines_on_request) return mine_on_request(node, payload, now, wall_seconds);
            throw Invalid(
                "mainnet uses continuous mining: start this node with --mine YOUR_ADDRESS");
        case format::kPoolRequest:
            require(payload.empty(), "trailing network payload");
            return pool_reply(node);
        case format::kStatusRequest:
            require(payload.empty(), "trailing network payload");
            return text_bytes(status_text(node));
        case format::kTransactionRequest:
            admit_submitted_transaction(node, payload, now);
            return {};
        default:
            throw Invalid("unknown network command");
    }
}

}  // namespace vorn
