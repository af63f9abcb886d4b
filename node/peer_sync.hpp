#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "net/endpoint.hpp"
#include "net/peer_exchange.hpp"
#include "net/peer_store.hpp"
#include "node/loop_task.hpp"
#include "node/node.hpp"
#include "node/peer_layer.hpp"
#include "platform/wakeup.hpp"

// The serve loop's side of talking to peers: which peers it knows, the exchanges it runs
// with them, and what their results change. Only the loop's thread uses any of it.
namespace vorn {

// A peer that answers with a full batch of new blocks has more: the next batch is asked for
// (blocks alone) as soon as the batch is applied, so a node far behind catches up at the
// speed of validation rather than of the schedule. Each such request goes to whichever idle
// peer that is ahead has the most of its catch-up budget left (node/catch_up_pace.hpp), so
// the requests of a node far behind are spread over every peer that can answer them, and
// one at a time: the next batch can only be named once the last one is known. A peer that
// refuses for want of capacity is left alone for a while and asked more slowly, never
// counted as failed. No budget left anywhere leaves the peers to the schedule.

// The exchanges in flight, at most one per peer. Owned by the loop beside the wakeup that
// the tasks signal, which must outlive them.
using ExchangeTasks = std::map<net::Endpoint, LoopTask<net::ExchangeReplies>>;

// Processes every finished exchange, in known-peer order: a success feeds its blocks and
// pool to synchronisation, its discovery reply to the store and its advertised ports to the
// mesh, then rests the peer; a refusal for want of capacity leaves the peer alone for a
// while (logged as busy, no failure); any other failure on the way backs the peer off. After
// a full batch of new blocks the next batch is asked for at once, as above; a catch-up reply
// is only blocks. `now` is the monotonic clock in nanoseconds. Fatal failures (durable
// storage) propagate.
void collect_finished_exchanges(Node& node, ExchangeTasks& tasks, platform::Wakeup& wakeup,
                                std::int64_t now, std::uint64_t wall_seconds);

// With discovery: stores each configured peer, whatever the store holds, and logs those it
// cannot hold (one of this node's own endpoints).
void place_configured_peers(Node& node, net::PeerStore& store,
                            const std::vector<net::Endpoint>& configured);

// With discovery: the known peers follow the store; those in flight stay.
void sync_known_peers_with_store(PeerLayer& peers, const ExchangeTasks& tasks);

// Starts an exchange with each peer that is due: without discovery every idle known peer
// whose back-off has passed, with discovery whom the store's scheduler picks: every due
// configured peer, and discovered ones for the free slots of eight. A peer never gets a second
// exchange while one is in flight ("peer scheduler duplicate in-flight request" should the
// scheduler ever pick one).
void start_due_exchanges(Node& node, ExchangeTasks& tasks, platform::Wakeup& wakeup,
                         std::int64_t now);

}  // namespace vorn
