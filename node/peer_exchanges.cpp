/*
 * Runs the loop's half of peer exchanges: tasks fetch replies, and the code here applies them to
 * the node and decides whom to ask next. start_due_exchanges puts one task per peer into the task
 * map; collect_finished_exchanges takes each finished reply, applies it, removes the task and may
 * start a follow-up for blocks alone. reconcile_known_peers has to keep peers in flight, because
 * collecting a reply looks its slot up and expects to find it.
 */
#include "node/peer_exchanges.hpp"

#include <algorithm>
#include <limits>

#include "core/errors.hpp"
#include "net/frame_format.hpp"
#include "net/peer_list.hpp"
#include "net/peer_scheduler.hpp"
#include "net/transport.hpp"
#include "node/block_serving.hpp"
#include "node/sync.hpp"

namespace vorn {

namespace {

// The store and its scheduler take milliseconds, slots and token buckets nanoseconds:
// 2'500'000'000 becomes 2500, any remainder dropped.
constexpr std::int64_t kNanosecondsPerMillisecond = 1'000'000;

// Holds the map by reference and looks at it on each call, so the result must not outlive `tasks`.
net::InFlight in_flight_among(const ExchangeTasks& tasks) {
    return [&tasks](const net::Endpoint& peer) { return tasks.contains(peer); };
}

// A peer can leave the store while its exchange is in flight; then, as without discovery, there is
// no entry to credit.
void record_store_success(PeerLayer& peers, const net::Endpoint& peer, std::int64_t now) {
    if (peers.store && peers.store->contains(peer)) {
        peers.store->record_success(peer, now / kNanosecondsPerMillisecond);
    }
}

BatchOutcome process_success(Node& node, PeerLayer& peers, const net::Endpoint& peer,
                             net::PeerSlot& slot, const net::SyncReply& reply, std::int64_t now,
                             std::uint64_t wall_seconds) {
    // Applied before any success is recorded: if this throws, the caller's handler records a
    // failure instead.
    const BatchOutcome outcome = apply_sync_reply(node, reply.blocks, reply.pool, slot.last_block,
                                                  peers.unproven[peer], now, wall_seconds);
    if (peers.store && !reply.discovery.empty()) {
        for (const net::Endpoint& found : net::decode_peer_list(reply.discovery)) {
            peers.store->add(found, false);
        }
    }
    net::record_exchange_success(slot, now);
    net::learn_advertised_ports(peers.known, peers.mesh, peer,
                                net::parse_advertised_ports(reply.addresses));
    record_store_success(peers, peer, now);
    log_peer_success(node, peer);
    return outcome;
}

// start_catch_up fills in nothing but the blocks, so pool, discovery and ports have nothing to
// process here.
BatchOutcome process_catch_up(Node& node, PeerLayer& peers, const net::Endpoint& peer,
                              net::PeerSlot& slot, const net::SyncReply& reply, std::int64_t now,
                              std::uint64_t wall_seconds) {
    const BatchOutcome outcome = apply_blocks_reply(node, reply.blocks, slot.last_block,
                                                    peers.unproven[peer], now, wall_seconds);
    net::record_exchange_success(slot, now);
    record_store_success(peers, peer, now);
    log_peer_success(node, peer);
    return outcome;
}

// Takes a token of the peer's catch-up budget; false when it is spent.
bool take_catch_up_token(PeerLayer& peers, const net::Endpoint& peer, std::int64_t now) {
    // try_emplace leaves an existing bucket as it is, so the full burst of 16 comes only when the
    // peer has no bucket yet; after that, tokens return at 12 a second, about 3 in 250 ms.
    auto [budget, created] = peers.catch_up_budget.try_emplace(
        peer, TokenBucket::full(kCatchUpBurst, kCatchUpPerSecond, now));
    return budget->second.try_take(now);
}

// Asks the peer for the blocks after its last batch, and nothing else. With discovery the
// store entry is parked as the scheduler parks the peers it picks, so that the scheduler
// never picks a peer already in flight.
void start_catch_up(Node& node, PeerLayer& peers, ExchangeTasks& tasks, platform::Wakeup& wakeup,
                    const net::Endpoint& peer) {
    if (peers.store) {
        auto entry = peers.store->entries().find(peer);
        if (entry == peers.store->entries().end()) return;
        entry->second.next_attempt = std::numeric_limits<std::int64_t>::max();
    }
    // Built here and moved into the task, which then works on its own copies and never reads
    // `node` or `peers`.
    Bytes locator = build_locator(node, peers.known.at(peer).last_block);
    tasks.emplace(peer, LoopTask<net::SyncReply>(
                            [peer, locator = std::move(locator)] {
                                net::SyncReply reply;
                                reply.blocks =
                                    net::request(peer, net::frame_format::kBlocksRequest, locator);
                                return reply;
                            },
                            wakeup));
    // This mark is how collect_finished_exchanges knows to expect a reply of blocks alone.
    peers.catching_up.insert(peer);
}

void process_failure(PeerLayer& peers, const net::Endpoint& peer, net::PeerSlot& slot,
                     std::int64_t now) {
    peers.unproven.erase(peer);
    if (peers.store && peers.store->contains(peer)) {
        peers.store->record_failure(peer, now / kNanosecondsPerMillisecond);
    }
    net::record_exchange_failure(slot, now);
}

}  // namespace

void collect_finished_exchanges(Node& node, PeerLayer& peers, ExchangeTasks& tasks,
                                platform::Wakeup& wakeup, std::int64_t now,
                                std::uint64_t wall_seconds) {
    // Follow-ups wait until the loop is over: a finished task still holds its peer's key, and
    // emplace would leave it there and start nothing.
    std::vector<net::Endpoint> more_to_fetch;
    for (auto task = tasks.begin(); task != tasks.end();) {
        if (!task->second.ready()) {
            ++task;
            continue;
        }
        const net::Endpoint peer = task->first;
        // Known peers with an exchange in flight are never removed, so the slot is there.
        net::PeerSlot& slot = peers.known.at(peer);
        // Reads and clears the mark in one step, before anything can throw, so it cannot carry
        // over to the peer's next exchange.
        const bool catch_up = peers.catching_up.erase(peer) == 1;
        try {
            net::SyncReply reply = task->second.take();
            const BatchOutcome outcome =
                catch_up ? process_catch_up(node, peers, peer, slot, reply, now, wall_seconds)
                         : process_success(node, peers, peer, slot, reply, now, wall_seconds);
            // A full batch of blocks already known is no sign of more to come: asking again
            // at once would only fetch the same batch again. A proven branch is fetched
            // again from its fork at once.
            if ((outcome.blocks == kMaxBatchBlocks && outcome.fresh > 0) || outcome.proven) {
                more_to_fetch.push_back(peer);
            }
        } catch (const FatalStorage&) {
            // Leaves the function at once: the peer is not charged with a failure, its task stays
            // in the map and the follow-ups gathered so far are not started.
            throw;
        } catch (const net::PeerStorageFailure&) {
            throw;
        } catch (const std::exception& failure) {
            // Whatever the peer sent before the failure and was accepted stays.
            process_failure(peers, peer, slot, now);
            // Read after process_failure, so the log shows the back-off this failure led to.
            log_peer_failure(node, peer, slot.failures, slot.next_attempt - now, failure.what());
        }
        log_peer_blocks(node, peer);
        task = tasks.erase(task);
    }
    for (const net::Endpoint& peer : more_to_fetch) {
        if (take_catch_up_token(peers, peer, now)) start_catch_up(node, peers, tasks, wakeup, peer);
    }
}

void reconcile_known_peers(PeerLayer& peers, const ExchangeTasks& tasks) {
    net::reconcile_known_peers(peers.known, peers.store->list_all(), in_flight_among(tasks));
    // Must follow the reconciliation above, so that budgets and branches go together with the
    // peers it dropped.
    std::erase_if(peers.catch_up_budget,
                  [&](const auto& budget) { return !peers.known.contains(budget.first); });
    std::erase_if(peers.unproven,
                  [&](const auto& branches) { return !peers.known.contains(branches.first); });
}

void start_due_exchanges(Node& node, PeerLayer& peers, ExchangeTasks& tasks,
                         platform::Wakeup& wakeup, std::int64_t now) {
    std::vector<net::Endpoint> due;
    if (peers.store) {
        // Catch-up requests count as busy too. The cap keeps the unsigned subtraction below from
        // wrapping: of eight slots, 3 tasks leave 5 and 9 tasks leave 0.
        const std::size_t busy = std::min(tasks.size(), net::kMaxExchangesInFlight);
        due = net::schedule(*peers.store, now / kNanosecondsPerMillisecond,
                            net::kMaxExchangesInFlight - busy);
    } else {
        // No slot limit applies here; the predicate alone keeps out peers in flight.
        due = net::due_peers(peers.known, now, in_flight_among(tasks));
    }
    for (const net::Endpoint& peer : due) {
        // Without this check, emplace would silently keep the old task and drop the new request.
        require(!tasks.contains(peer), "peer scheduler duplicate in-flight request");
        // Throws for a peer missing from `known`. process_success adds discovered endpoints to the
        // store alone, so reconcile_known_peers has to run before such a peer is picked.
        const net::PeerSlot& slot = peers.known.at(peer);
        net::ExchangeInputs inputs{peer, build_locator(node, slot.last_block),
                                   net::announce_port_for(peers.mesh, peer),
                                   peers.store.has_value(), std::nullopt};
        if (peers.store) inputs.advertised = peers.advertised;
        tasks.emplace(
            peer,
            LoopTask<net::SyncReply>(
                [inputs = std::move(inputs)] { return net::run_peer_exchange(inputs); }, wakeup));
    }
}

// Begins with a space because it is appended to other text; three known peers without discovery
// give " peer_known=3 peer_verified=0 peer_discovery=off".
std::string status_suffix(const PeerLayer& peers) {
    return " peer_known=" + std::to_string(peers.known.size()) +
           " peer_verified=" + std::to_string(peers.store ? peers.store->verified_count() : 0) +
           " peer_discovery=" + (peers.store ? "on" : "off");
}

}  // namespace vorn
