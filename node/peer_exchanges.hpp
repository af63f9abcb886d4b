#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "net/endpoint.hpp"
#include "net/known_peers.hpp"
#include "net/peer_exchange.hpp"
#include "net/peer_store.hpp"
#include "node/loop_task.hpp"
#include "node/node.hpp"
#include "platform/wakeup.hpp"

// The serve loop's side of talking to peers: which peers it knows, the exchanges it runs
// with them, and what their results change. Only the loop's thread uses any of it.
namespace vorn {

// The peer state the loop keeps for its whole life.
struct PeerLayer {
    net::KnownPeers known;
    net::MeshSettings mesh;
    // Present exactly when discovery is on.
    std::optional<net::PeerStore> store;
    // Announced to peers and first in every discovery reply; discovery only.
    net::Endpoint advertised;
    std::uint64_t discovery_replies = 0;
};

// The exchanges in flight, at most one per peer. Owned by the loop beside the wakeup that
// the tasks signal, which must outlive them.
using ExchangeTasks = std::map<net::Endpoint, LoopTask<net::SyncReply>>;

// Processes every finished exchange, in known-peer order: a success feeds its blocks and
// pool to synchronisation, its discovery reply to the store and its advertised ports to the
// mesh, then rests the peer; any failure on the way backs the peer off instead. `now` is
// the monotonic clock in nanoseconds. FatalStorage and PeerStorageFailure propagate.
void collect_finished_exchanges(Node& node, PeerLayer& peers, ExchangeTasks& tasks,
                                std::int64_t now, std::uint64_t wall_seconds);

// With discovery: the known peers follow the store; those in flight stay.
void reconcile_known_peers(PeerLayer& peers, const ExchangeTasks& tasks);

// Starts an exchange with each peer that is due: without discovery every idle known peer
// whose back-off has passed, with discovery whom the store's scheduler picks for the free
// slots of eight. A peer never gets a second exchange while one is in flight ("peer
// scheduler duplicate in-flight request" should the scheduler ever pick one).
void start_due_exchanges(Node& node, PeerLayer& peers, ExchangeTasks& tasks,
                         platform::Wakeup& wakeup, std::int64_t now);

// Appended to status replies on the P2P port: " peer_known=N peer_verified=N
// peer_discovery=on|off".
std::string status_suffix(const PeerLayer& peers);

}  // namespace vorn
