#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "net/endpoint.hpp"
#include "net/known_peers.hpp"
#include "net/peer_exchange.hpp"
#include "net/peer_store.hpp"
#include "node/loop_task.hpp"
#include "node/node.hpp"
#include "node/token_bucket.hpp"
#include "node/unproven_branches.hpp"
#include "platform/wakeup.hpp"

// The serve loop's side of talking to peers: which peers it knows, the exchanges it runs
// with them, and what their results change. Only the loop's thread uses any of it.
namespace vorn {

// A peer that answers with a full batch has more blocks: it is asked again, for blocks
// alone, as soon as the batch is applied, so a node far behind catches up at the speed of
// validation rather than of the schedule. Those catch-up requests draw on a budget per peer
// that keeps this node's reads within what a peer grants all its clients (32 at once, 16 a
// second): with the schedule's two reads a second beside them, at most 14 a second in all,
// and never more than half of the peer's burst at once. An empty budget leaves the peer to
// the schedule.
inline constexpr double kCatchUpBurst = 16;
inline constexpr double kCatchUpPerSecond = 12;

// The peer state the loop keeps for its whole life.
struct PeerLayer {
    net::KnownPeers known;
    net::MeshSettings mesh;
    // Present exactly when discovery is on.
    std::optional<net::PeerStore> store;
    // Announced to peers and first in every discovery reply; discovery only.
    net::Endpoint advertised;
    std::uint64_t discovery_replies = 0;
    // Peers whose exchange in flight is a catch-up request, and each peer's budget for them.
    std::set<net::Endpoint> catching_up;
    std::map<net::Endpoint, TokenBucket> catch_up_budget;
    // Each peer's branches that have not shown more work than the tip.
    std::map<net::Endpoint, UnprovenBranches> unproven;
};

// The exchanges in flight, at most one per peer. Owned by the loop beside the wakeup that
// the tasks signal, which must outlive them.
using ExchangeTasks = std::map<net::Endpoint, LoopTask<net::SyncReply>>;

// Processes every finished exchange, in known-peer order: a success feeds its blocks and
// pool to synchronisation, its discovery reply to the store and its advertised ports to the
// mesh, then rests the peer; any failure on the way backs the peer off instead. A peer that
// sent a full batch is asked for the next one at once, within its catch-up budget; a
// catch-up reply is only blocks. `now` is the monotonic clock in nanoseconds. FatalStorage
// and PeerStorageFailure propagate.
void collect_finished_exchanges(Node& node, PeerLayer& peers, ExchangeTasks& tasks,
                                platform::Wakeup& wakeup, std::int64_t now,
                                std::uint64_t wall_seconds);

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
