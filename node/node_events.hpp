#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string_view>

#include "core/bytes.hpp"
#include "net/endpoint.hpp"
#include "node/node_log.hpp"
#include "program/progress_line.hpp"

// What a running node tells its operator: one line per event in its log (node/node_log.hpp)
// and, on a terminal, a progress line while it catches up from peers. Each call site is one
// line; the figures are gathered here, so none of this leaks into the node's own logic.
// Every function is a no-op while the log is off, and none of them throws.
namespace vorn {

struct Node;
struct ServeOptions;

struct NodeEvents {
    NodeLog log;
    // How much of the chain the log has told: blocks of `accepted`, and the tip.
    std::size_t blocks_told = 0;
    Hash512 tip_told{};
    // How many transactions blocks not yet told hold, by acceptance index, noted when their
    // ids leave memory: telling them then costs no read of their bodies.
    std::map<std::size_t, std::size_t> untold_transaction_counts;
    // Peers whose last exchange succeeded.
    std::set<net::Endpoint> peers_up;
    // Shown while peers send full batches; held by pointer so the node stays movable.
    std::unique_ptr<ProgressLine> catch_up;
};

// Opens the log beside the chain; what the chain holds now counts as told.
void open_node_log(Node& node, std::ostream& errors);

// network, version, height, tip, how long loading took, and how the node serves.
void log_startup(Node& node, const ServeOptions& options, std::int64_t load_nanoseconds);

// Every block accepted since the last call (height, id prefix, transactions, `source`,
// whether it joined the active chain) and, when the tip moved to another branch, the
// reorganisation: old and new tip, depth, transactions back in the mempool.
void log_new_blocks(Node& node, std::string_view source);

// log_new_blocks for what one exchange with `peer` brought, and the catch-up line: shown
// while the peer sends full batches, cleared when it has nothing more.
void log_peer_blocks(Node& node, const net::Endpoint& peer);

void log_transaction_admitted(Node& node, const Hash512& txid, std::string_view source);
void log_transaction_refused(Node& node, ByteSpan encoded, std::string_view source,
                             std::string_view reason);

// A peer gained (first success, or first after failures), lost (first failure after a
// success) and every back-off with its failure count and delay.
void log_peer_success(Node& node, const net::Endpoint& peer);
void log_peer_failure(Node& node, const net::Endpoint& peer, std::uint32_t failures,
                      std::int64_t retry_nanoseconds, std::string_view reason);

// A peer refused a request for want of capacity and is left alone for `wait_nanoseconds`:
// back-pressure, so the peer stays up and its failures do not grow.
void log_peer_busy(Node& node, const net::Endpoint& peer, std::int64_t wait_nanoseconds,
                   std::string_view reason);

// A configured peer that the peer store would not hold, and why.
void log_peer_not_stored(Node& node, const net::Endpoint& peer, std::string_view reason);

// A block from a peer left unjudged because a chain budget ran out: the peer is not at fault.
void log_sync_deferred(Node& node, std::string_view reason);

void log_mining_mode(Node& node);
void log_mining_event(Node& node, std::string_view event, std::string_view reason);

// The last line of a run: `event` ("stopped", "storage_failure") and why.
void log_stop(Node& node, std::string_view event, std::string_view reason);

}  // namespace vorn
