/*
 * Routes each decoded request to the code that answers it and returns the reply payload. Reads
 * from the P2P port first pass a shared rate limit; then the command byte selects a handler, which
 * checks the payload's form itself or leaves that to the function it calls. Handlers work directly
 * on the one Node, so mining or admitting a transaction changes the state that later requests see.
 */
#include "node/dispatch.hpp"

#include <string>

#include "core/byte_reader.hpp"
#include "core/errors.hpp"
#include "core/network_profile.hpp"
#include "net/discovery.hpp"
#include "net/frame_format.hpp"
#include "net/known_peers.hpp"
#include "net/peer_exchange.hpp"
#include "node/block_production.hpp"
#include "node/block_serving.hpp"
#include "node/mempool.hpp"
#include "node/miner.hpp"
#include "node/node.hpp"
#include "node/status.hpp"

namespace vorn {

namespace {

// The client applies the same bound, but the node cannot rely on that, since the count arrives as
// bytes from outside.
constexpr std::uint32_t kMaxMineCount = 100;

Bytes text_bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The development network's block generator: key id (32) then count (u32, 1..100).
Bytes mine_on_request(Node& node, ByteSpan payload, std::int64_t now, std::uint64_t wall_seconds) {
    ByteReader reader(payload);
    // 32 bytes of key id and 4 of count: a payload of 35 bytes fails here as truncated, one of 37
    // below as trailing.
    require(reader.remaining() >= 36, "truncated network payload");
    KeyId payout = reader.fixed<32>();
    std::uint32_t count = reader.u32();
    require(reader.remaining() == 0, "trailing network payload");
    // Checked before mining starts, so a count of 0 or 101 leaves the chain untouched.
    require(count >= 1 && count <= kMaxMineCount, "mine count 1..100");
    mine_blocks_now(node, payout, count, wall_seconds, now);
    log_new_blocks(node, "mine_request");
    return text_bytes(status_text(node));
}

// A status read on the P2P port carries " peer_known=N peer_verified=N
// peer_discovery=on|off" after the node's own fields.
Bytes peer_status(Node& node) {
    // The store is absent when discovery is off; the verified count is then 0, while known peers
    // are still counted.
    const PeerLayer& peers = node.peers;
    return text_bytes(
        status_text(node) + " peer_known=" + std::to_string(peers.known.size()) +
        " peer_verified=" + std::to_string(peers.store ? peers.store->verified_count() : 0) +
        " peer_discovery=" + (peers.store ? "on" : "off"));
}

}  // namespace

Bytes dispatch_request(Node& node, std::uint8_t command, ByteSpan payload, RequestSource source,
                       std::int64_t now, std::uint64_t wall_seconds) {
    namespace format = net::frame_format;
    // Transactions are left out because admission takes from a bucket of its own, and only for
    // those not yet in the pool.
    const bool is_read = command == format::kBlocksRequest || command == format::kPoolRequest ||
                         command == format::kStatusRequest;
    if (is_read && !source.control) {
        // The refusal a peer reads as back-pressure; a view of a literal, so its data ends in NUL.
        require(node.reads.try_take(now), net::kReadRateLimitRefusal.data());
    }
    switch (command) {
        case format::kBlocksRequest:
            return serve_blocks(node, payload);
        case format::kMineRequest:
            // Depends on the network profile alone: where it does not allow mining on request, the
            // payload is not even parsed.
            if (kProfile.mines_on_request) return mine_on_request(node, payload, now, wall_seconds);
            throw Invalid(
                "mainnet uses continuous mining: start this node with --mine YOUR_ADDRESS");
        case format::kPoolRequest:
            require(payload.empty(), "trailing network payload");
            return pool_reply(node);
        case format::kStatusRequest:
            require(payload.empty(), "trailing network payload");
            // The control port gets the node's own fields without the peer counts.
            return source.control ? text_bytes(status_text(node)) : peer_status(node);
        case format::kTransactionRequest:
            // Throws on refusal, so the empty reply itself stands for admission.
            admit_submitted_transaction(node, payload, now);
            return {};
        case format::kDiscoveryRequest:
            // Passes a null pointer when there is no peer store, so a node with discovery off
            // still goes through the same call.
            return net::answer_discovery(node.peers.store ? &*node.peers.store : nullptr,
                                         node.peers.advertised, node.peers.discovery_replies,
                                         payload, source.address);
        case format::kPortAnnouncement:
            return net::answer_port_announcement(node.peers.known, node.peers.mesh, payload);
        default:
            throw Invalid("unknown network command");
    }
}

}  // namespace vorn
