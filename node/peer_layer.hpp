#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>

#include "net/endpoint.hpp"
#include "net/known_peers.hpp"
#include "net/peer_store.hpp"
#include "node/catch_up_pace.hpp"
#include "node/unproven_branches.hpp"

namespace vorn {

// The peers a node knows and what it keeps of each, for its whole life; only the serve
// loop's thread touches it.
struct PeerLayer {
    net::KnownPeers known;
    net::MeshSettings mesh;
    // Present exactly when discovery is on.
    std::optional<net::PeerStore> store;
    // Announced to peers and first in every discovery reply; discovery only.
    net::Endpoint advertised;
    std::uint64_t discovery_replies = 0;
    // Peers whose exchange in flight is a catch-up request, each peer's pace for them, and
    // the peer asked last, where the turn among equals goes on from.
    std::set<net::Endpoint> catching_up;
    std::map<net::Endpoint, CatchUpPace> pace;
    std::optional<net::Endpoint> asked_last;
    // Peers whose catch-up request in flight continues a batch that then failed.
    std::set<net::Endpoint> void_catch_up;
    // Each peer's branches that have not shown more work than the tip.
    std::map<net::Endpoint, UnprovenBranches> unproven;
};

}  // namespace vorn
