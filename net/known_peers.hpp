#pragma once

#include <cstdint>
#include <map>

#include "core/bytes.hpp"
#include "net/endpoint.hpp"

namespace vorn::net {

// What the node remembers of one known peer. Exchanges and back-off join it with the peer
// exchange; for now a peer is known, nothing more.
struct PeerSlot {
    // The id of the last block the peer sent; all zero until it has sent one.
    Hash512 last_block{};
};

// The peers the node knows, in endpoint order; an endpoint is known once, however it was
// learnt.
using KnownPeers = std::map<Endpoint, PeerSlot>;

inline constexpr std::size_t kMaxMeshPeers = 8;

// Nodes bound to exactly 127.0.0.1 with discovery, onion and public modes off tell each other
// their P2P ports and grow a mesh of at most eight known peers.
struct MeshSettings {
    bool active = false;
    std::uint16_t p2p_port = 0;
    std::uint16_t control_port = 0;
};

// Answers a port announcement (`A`): in mesh mode the announced port (u32, when the payload
// holds one) joins the known peers; the reply is the count (u32) and ports (u32 each) of the
// known peers on 127.0.0.1. Outside mesh mode the reply is a zero count.
Bytes answer_port_announcement(KnownPeers& peers, const MeshSettings& mesh, ByteSpan payload);

}  // namespace vorn::net
