#include "node/peer_sync.hpp"

#include <algorithm>

#include "core/byte_reader.hpp"
#include "core/errors.hpp"
#include "core/header.hpp"
#include "net/frame_format.hpp"
#include "net/peer_list.hpp"
#include "net/peer_scheduler.hpp"
#include "net/transport.hpp"
#include "node/block_serving.hpp"
#include "node/sync.hpp"

namespace vorn {

namespace {

constexpr std::int64_t kNanosecondsPerMillisecond = 1'000'000;

net::InFlight in_flight_among(const ExchangeTasks& tasks) {
    return [&tasks](const net::Endpoint& peer) { return tasks.contains(peer); };
}

std::int64_t milliseconds(std::int64_t nanoseconds) {
    return nanoseconds / kNanosecondsPerMillisecond;
}

// The peer's one back-off record: its store entry's with discovery, its known-peer slot's
// without (or once the store no longer holds it).
net::PeerBackoff& backoff_of(PeerLayer& peers, const net::Endpoint& peer) {
    if (peers.store) {
        auto entry = peers.store->entries().find(peer);
        if (entry != peers.store->entries().end()) return entry->second.backoff;
    }
    return peers.known.at(peer).backoff;
}

void record_success(PeerLayer& peers, const net::Endpoint& peer, std::int64_t now) {
    if (peers.store && peers.store->contains(peer)) {
        peers.store->record_success(peer, milliseconds(now));
    } else {
        peers.known.at(peer).backoff.succeeded(milliseconds(now));
    }
}

BatchOutcome process_success(Node& node, PeerLayer& peers, const net::Endpoint& peer,
                             net::PeerSlot& slot, const net::ExchangeReplies& reply,
                             std::int64_t now, std::uint64_t wall_seconds) {
    const BatchOutcome outcome = apply_sync_reply(node, reply.blocks, reply.pool, slot.last_block,
                                                  peers.unproven[peer], now, wall_seconds);
    if (peers.store && !reply.discovery.empty()) {
        for (const net::Endpoint& found : net::decode_peer_list(reply.discovery)) {
            peers.store->add(found, net::ipv4_address(peer.host));
        }
    }
    net::learn_advertised_ports(peers.known, peers.mesh, peer,
                                net::parse_advertised_ports(reply.addresses));
    record_success(peers, peer, now);
    log_peer_success(node, peer);
    return outcome;
}

BatchOutcome process_catch_up(Node& node, PeerLayer& peers, const net::Endpoint& peer,
                              net::PeerSlot& slot, const net::ExchangeReplies& reply,
                              std::int64_t now, std::uint64_t wall_seconds) {
    const BatchOutcome outcome = apply_blocks_reply(node, reply.blocks, slot.last_block,
                                                    peers.unproven[peer], now, wall_seconds);
    record_success(peers, peer, now);
    log_peer_success(node, peer);
    return outcome;
}

CatchUpPace& pace_of(PeerLayer& peers, const net::Endpoint& peer, std::int64_t now) {
    return peers.pace.try_emplace(peer, CatchUpPace::full(now)).first->second;
}

// The block a locator built from `last_block` asks the peer to continue from.
Hash512 continued_from(const Node& node, const Hash512& last_block) {
    return last_block == Hash512{} ? node.chain.tip : last_block;
}

// Whether a batch that ended at `last` was the full batch that follows `from`: the peer
// followed the request and has blocks beyond it. A peer that answers whatever it is asked
// with the same blocks never is.
bool continued_by_full_batch(const Node& node, const Hash512& from, const Hash512& last) {
    const BlockIndexEntry* start = node.chain.index.find(from);
    const BlockIndexEntry* end = node.chain.index.find(last);
    return start && end && end->header.height == start->header.height + kMaxBatchBlocks;
}

// The peer refused for want of capacity: it waits, with its failures and its standing as
// they were.
void process_refusal(Node& node, PeerLayer& peers, const net::Endpoint& peer, std::int64_t now,
                     std::string_view reason) {
    const std::int64_t wait = pace_of(peers, peer, now).refused(now);
    backoff_of(peers, peer).rest_until(milliseconds(now + wait));
    log_peer_busy(node, peer, wait, reason);
}

// Every exchange starts here: a peer in flight is parked, so neither schedule picks it again
// until the exchange's outcome sets its next attempt.
void start_exchange(PeerLayer& peers, ExchangeTasks& tasks, const net::Endpoint& peer,
                    LoopTask<net::ExchangeReplies> task) {
    require(!tasks.contains(peer), "peer scheduler duplicate in-flight request");
    backoff_of(peers, peer).park();
    tasks.emplace(peer, std::move(task));
}

// Asks the peer for the blocks after `from`, and nothing else; false for a peer the store
// no longer holds. The peer is parked like any peer in flight.
bool start_catch_up(Node& node, PeerLayer& peers, ExchangeTasks& tasks, platform::Wakeup& wakeup,
                    const net::Endpoint& peer, const Hash512& from, std::int64_t now) {
    if (peers.store && !peers.store->contains(peer)) return false;
    Bytes locator = build_locator(node, from);
    pace_of(peers, peer, now).asked_from = continued_from(node, from);
    start_exchange(
        peers, tasks, peer,
        LoopTask<net::ExchangeReplies>(
            [peer, locator = std::move(locator)] { return net::run_blocks_request(peer, locator); },
            wakeup));
    peers.catching_up.insert(peer);
    peers.asked_last = peer;
    return true;
}

// The idle peer that is ahead with the most budget left, taking turns among equals from the
// one asked last; none when no such peer has a request to spare.
std::optional<net::Endpoint> next_catch_up_peer(PeerLayer& peers, const ExchangeTasks& tasks,
                                                std::int64_t now) {
    std::vector<net::Endpoint> candidates;
    for (const auto& [peer, pace] : peers.pace) {
        if (pace.ahead && !tasks.contains(peer) && peers.known.contains(peer)) {
            candidates.push_back(peer);
        }
    }
    if (peers.asked_last) {
        auto after = std::upper_bound(candidates.begin(), candidates.end(), *peers.asked_last);
        std::rotate(candidates.begin(), after, candidates.end());
    }
    std::optional<net::Endpoint> best;
    double most = 0;
    for (const net::Endpoint& peer : candidates) {
        const double available = peers.pace.at(peer).available(now);
        if (available >= 1 && available > most) {
            best = peer;
            most = available;
        }
    }
    return best;
}

// Returns the peer's back-off as the failure left it.
net::PeerBackoff process_failure(PeerLayer& peers, const net::Endpoint& peer, std::int64_t now) {
    peers.unproven.erase(peer);
    if (auto pace = peers.pace.find(peer); pace != peers.pace.end()) pace->second.ahead = false;
    if (peers.store && peers.store->contains(peer)) {
        return peers.store->record_failure(peer, milliseconds(now));
    }
    net::PeerBackoff& backoff = peers.known.at(peer).backoff;
    backoff.failed(milliseconds(now));
    return backoff;
}

// Asks the best peer ahead for the batch after `from`; returns the peer asked, none when no
// peer ahead has budget left.
std::optional<net::Endpoint> ask_next_batch(Node& node, PeerLayer& peers, ExchangeTasks& tasks,
                                            platform::Wakeup& wakeup, const Hash512& from,
                                            std::int64_t now) {
    std::optional<net::Endpoint> next = next_catch_up_peer(peers, tasks, now);
    if (!next || !peers.pace.at(*next).try_take(now)) return std::nullopt;
    if (!start_catch_up(node, peers, tasks, wakeup, *next, from, now)) return std::nullopt;
    return next;
}

// Where a full batch that extends the tip ends, read from its first and last headers alone;
// none for anything else, which applying the batch judges.
std::optional<Hash512> end_of_batch_on_tip(const Node& node, ByteSpan blocks) {
    try {
        ByteReader reader(blocks);
        if (reader.u32() != kMaxBatchBlocks) return std::nullopt;
        std::optional<Header> first;
        Header last;
        for (std::uint32_t i = 0; i < kMaxBatchBlocks; ++i) {
            ByteReader record(reader.bytes(reader.u32()));
            last = read_header(record);
            if (!first) first = last;
        }
        if (first->prev != node.chain.tip) return std::nullopt;
        return block_id(last);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A full batch that extends the tip from a peer that followed the request names the batch
// after it before a block of it has been checked: the next request goes out at once and
// travels while this batch is validated. Returns the peer asked.
std::optional<net::Endpoint> ask_ahead(Node& node, PeerLayer& peers, ExchangeTasks& tasks,
                                       platform::Wakeup& wakeup, const net::Endpoint& peer,
                                       ByteSpan blocks, std::int64_t now) {
    if (!peers.catching_up.empty()) return std::nullopt;
    CatchUpPace& pace = pace_of(peers, peer, now);
    if (pace.asked_from != node.chain.tip) return std::nullopt;
    std::optional<Hash512> end = end_of_batch_on_tip(node, blocks);
    if (!end || node.chain.index.contains(*end)) return std::nullopt;
    pace.ahead = true;
    return ask_next_batch(node, peers, tasks, wakeup, *end, now);
}

// The reply to a request that its batch's failure made void: dropped unread, and the peer
// is due again, with whatever back-off it has of its own.
void discard_reply(PeerLayer& peers, const net::Endpoint& peer,
                   LoopTask<net::ExchangeReplies>& finished, std::int64_t now) {
    try {
        finished.take();
    } catch (const std::exception&) {
        // Nothing it says counts.
    }
    backoff_of(peers, peer).rest_until(milliseconds(now));
}

}  // namespace

void collect_finished_exchanges(Node& node, ExchangeTasks& tasks, platform::Wakeup& wakeup,
                                std::int64_t now, std::uint64_t wall_seconds) {
    PeerLayer& peers = node.peers;
    std::vector<net::Endpoint> proven;
    // The end of the latest full batch of new blocks, where the next request starts.
    std::optional<Hash512> more_after;
    for (auto task = tasks.begin(); task != tasks.end();) {
        if (!task->second.ready()) {
            ++task;
            continue;
        }
        const net::Endpoint peer = task->first;
        // Out of the map first, so that the peer can be asked again while its reply is
        // being applied.
        LoopTask<net::ExchangeReplies> finished = std::move(task->second);
        task = tasks.erase(task);
        // Known peers with an exchange in flight are never removed, so the slot is there.
        net::PeerSlot& slot = peers.known.at(peer);
        const bool catch_up = peers.catching_up.erase(peer) == 1;
        if (peers.void_catch_up.erase(peer) == 1) {
            discard_reply(peers, peer, finished, now);
            continue;
        }
        std::optional<net::Endpoint> asked_ahead;
        try {
            net::ExchangeReplies reply = finished.take();
            asked_ahead = ask_ahead(node, peers, tasks, wakeup, peer, reply.blocks, now);
            const BatchOutcome outcome =
                catch_up ? process_catch_up(node, peers, peer, slot, reply, now, wall_seconds)
                         : process_success(node, peers, peer, slot, reply, now, wall_seconds);
            CatchUpPace& pace = pace_of(peers, peer, now);
            pace.answered();
            pace.ahead = outcome.blocks == kMaxBatchBlocks &&
                         continued_by_full_batch(node, pace.asked_from, slot.last_block);
            // A full batch of blocks already known is no sign of more to come: asking again
            // at once would only fetch the same batch again.
            if (pace.ahead && outcome.fresh > 0) more_after = slot.last_block;
            // A proven branch is fetched again from its fork, from the peer that has it.
            if (outcome.proven) proven.push_back(peer);
            if (reply.pool_refused) {
                process_refusal(node, peers, peer, now, net::kReadRateLimitRefusal);
            }
        } catch (const Fatal&) {
            throw;
        } catch (const net::PeerBusy& refusal) {
            process_refusal(node, peers, peer, now, refusal.what());
        } catch (const std::exception& failure) {
            // What was asked beyond this batch cannot follow from it: no fault of whoever
            // answers it.
            if (asked_ahead) peers.void_catch_up.insert(*asked_ahead);
            // Whatever the peer sent before the failure and was accepted stays.
            const net::PeerBackoff backoff = process_failure(peers, peer, now);
            log_peer_failure(
                node, peer, backoff.failures,
                (backoff.next_attempt - milliseconds(now)) * kNanosecondsPerMillisecond,
                failure.what());
        }
        // Asked again while this reply was applied: in flight again, whatever it recorded.
        if (tasks.contains(peer)) backoff_of(peers, peer).park();
        log_peer_blocks(node, peer);
    }
    for (const net::Endpoint& peer : proven) {
        if (!tasks.contains(peer) && pace_of(peers, peer, now).try_take(now)) {
            start_catch_up(node, peers, tasks, wakeup, peer, peers.known.at(peer).last_block, now);
        }
    }
    if (more_after && peers.catching_up.empty()) {
        ask_next_batch(node, peers, tasks, wakeup, *more_after, now);
    }
}

void place_configured_peers(Node& node, net::PeerStore& store,
                            const std::vector<net::Endpoint>& configured) {
    for (const net::Endpoint& peer : configured) {
        if (store.add_configured(peer) == net::PeerStore::Placement::own_endpoint) {
            log_peer_not_stored(node, peer, "one of this node's own endpoints");
        } else if (!store.contains(peer)) {
            log_peer_not_stored(node, peer, "outside the discovery scope");
        }
    }
}

void sync_known_peers_with_store(PeerLayer& peers, const ExchangeTasks& tasks) {
    net::reconcile_known_peers(peers.known, peers.store->list_all(), in_flight_among(tasks));
    std::erase_if(peers.pace, [&](const auto& pace) { return !peers.known.contains(pace.first); });
    std::erase_if(peers.unproven,
                  [&](const auto& branches) { return !peers.known.contains(branches.first); });
}

void start_due_exchanges(Node& node, ExchangeTasks& tasks, platform::Wakeup& wakeup,
                         std::int64_t now) {
    PeerLayer& peers = node.peers;
    std::vector<net::Endpoint> due;
    if (peers.store) {
        // Configured peers take no slot of the discovered ones.
        const std::size_t busy =
            std::size_t(std::count_if(tasks.begin(), tasks.end(), [&](const auto& task) {
                auto entry = peers.store->entries().find(task.first);
                return entry == peers.store->entries().end() || !entry->second.configured;
            }));
        due =
            net::schedule(*peers.store, milliseconds(now),
                          net::kMaxExchangesInFlight - std::min(busy, net::kMaxExchangesInFlight));
    } else {
        due = net::due_peers(peers.known, milliseconds(now));
    }
    for (const net::Endpoint& peer : due) {
        const net::PeerSlot& slot = peers.known.at(peer);
        pace_of(peers, peer, now).asked_from = continued_from(node, slot.last_block);
        net::ExchangeInputs inputs{peer, build_locator(node, slot.last_block),
                                   net::announce_port_for(peers.mesh, peer),
                                   peers.store.has_value(), std::nullopt};
        if (peers.store) inputs.advertised = peers.advertised;
        start_exchange(
            peers, tasks, peer,
            LoopTask<net::ExchangeReplies>(
                [inputs = std::move(inputs)] { return net::run_peer_exchange(inputs); }, wakeup));
    }
}

}  // namespace vorn
