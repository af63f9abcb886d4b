#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "core/bytes.hpp"
#include "net/endpoint.hpp"
#include "net/peer_backoff.hpp"

namespace vorn::net {

// What the serve loop keeps of one known peer between exchanges. Its exchange task, while
// one runs, is held beside the set by the loop: the task type belongs to the node.
struct PeerSlot {
    // The id of the last block of the peer's latest batch processed; all zero until the
    // peer has sent a block. The next locator starts with it.
    Hash512 last_block{};
    // The peer's back-off without discovery, parked while an exchange with it is in
    // flight; with discovery the peer store's entry holds the peer's one back-off instead.
    PeerBackoff backoff;
};

// The peers the node knows, in endpoint order; an endpoint is known once, however it was
// learnt.
using KnownPeers = std::map<Endpoint, PeerSlot>;

// Whether an exchange with the peer is in flight.
using InFlight = std::function<bool(const Endpoint&)>;

inline constexpr std::size_t kMaxMeshPeers = 8;

// Nodes bound to exactly 127.0.0.1 with discovery, onion and public modes off tell each other
// their P2P ports and grow a mesh of at most eight known peers.
struct MeshSettings {
    bool active = false;
    std::uint16_t p2p_port = 0;
    std::uint16_t control_port = 0;
};

// The port a node announces to `peer`: its own P2P port to a mesh peer on 127.0.0.1,
// otherwise 0 (nothing announced).
std::uint16_t announce_port_for(const MeshSettings& mesh, const Endpoint& peer);

// Answers a port announcement (`A`): in mesh mode the announced port (u32, when the payload
// holds one) joins the known peers; the reply is the count (u32) and ports (u32 each) of the
// known peers on 127.0.0.1. Outside mesh mode the reply is a zero count.
Bytes answer_port_announcement(KnownPeers& peers, const MeshSettings& mesh, ByteSpan payload);

// The ports of an `A` reply. Failures: "truncated network payload", "advertised peer limit"
// (more than 8), "advertised port range", "trailing network payload".
std::vector<std::uint16_t> parse_advertised_ports(ByteSpan reply);

// In mesh mode, the ports that a peer on exactly 127.0.0.1 advertised join the known peers,
// except the node's own ports and beyond eight peers.
void learn_advertised_ports(KnownPeers& peers, const MeshSettings& mesh, const Endpoint& from,
                            const std::vector<std::uint16_t>& ports);

// Without discovery: the peers whose back-off has passed at `now_ms` (monotonic
// milliseconds; a peer in flight is parked), in endpoint order.
std::vector<Endpoint> due_peers(const KnownPeers& peers, std::int64_t now_ms);

// With discovery the known peers follow the store (`stored`, its list_all): stored peers
// become known, and idle ones the store no longer holds are forgotten. A peer with an
// exchange in flight always stays until the exchange is collected.
void reconcile_known_peers(KnownPeers& peers, const std::vector<Endpoint>& stored,
                           const InFlight& in_flight);

}  // namespace vorn::net
