#include "node/peer_exchanges.hpp"

#include <algorithm>

#include "core/errors.hpp"
#include "net/peer_list.hpp"
#include "net/peer_scheduler.hpp"
#include "node/sync.hpp"

namespace vorn {

namespace {

constexpr std::int64_t kNanosecondsPerMillisecond = 1'000'000;

net::InFlight in_flight_among(const ExchangeTasks& tasks) {
    return [&tasks](const net::Endpoint& peer) { return tasks.contains(peer); };
}

void process_success(Node& node, PeerLayer& peers, const net::Endpoint& peer, net::PeerSlot& slot,
                     const net::SyncReply& reply, std::int64_t now, std::uint64_t wall_seconds) {
    apply_sync_reply(node, reply.blocks, reply.pool, slot.last_block, now, wall_seconds);
    if (peers.store && !reply.discovery.empty()) {
        for (const net::Endpoint& found : net::decode_peer_list(reply.discovery)) {
            peers.store->add(found, false);
        }
    }
    net::record_exchange_success(slot, now);
    net::learn_advertised_ports(peers.known, peers.mesh, peer,
                                net::parse_advertised_ports(reply.addresses));
    if (peers.store && peers.store->contains(peer)) {
        peers.store->record_success(peer, now / kNanosecondsPerMillisecond);
    }
    log_peer_success(node, peer);
}

void process_failure(PeerLayer& peers, const net::Endpoint& peer, net::PeerSlot& slot,
                     std::int64_t now) {
    if (peers.store && peers.store->contains(peer)) {
        peers.store->record_failure(peer, now / kNanosecondsPerMillisecond);
    }
    net::record_exchange_failure(slot, now);
}

}  // namespace

void collect_finished_exchanges(Node& node, PeerLayer& peers, ExchangeTasks& tasks,
                                std::int64_t now, std::uint64_t wall_seconds) {
    for (auto task = tasks.begin(); task != tasks.end();) {
        if (!task->second.ready()) {
            ++task;
            continue;
        }
        const net::Endpoint peer = task->first;
        // Known peers with an exchange in flight are never removed, so the slot is there.
        net::PeerSlot& slot = peers.known.at(peer);
        try {
            net::SyncReply reply = task->second.take();
            process_success(node, peers, peer, slot, reply, now, wall_seconds);
        } catch (const FatalStorage&) {
            throw;
        } catch (const net::PeerStorageFailure&) {
            throw;
        } catch (const std::exception& failure) {
            // Whatever the peer sent before the failure and was accepted stays.
            process_failure(peers, peer, slot, now);
            log_peer_failure(node, peer, slot.failures, slot.next_attempt - now, failure.what());
        }
        log_peer_blocks(node, peer);
        task = tasks.erase(task);
    }
}

void reconcile_known_peers(PeerLayer& peers, const ExchangeTasks& tasks) {
    net::reconcile_known_peers(peers.known, peers.store->list_all(), in_flight_among(tasks));
}

void start_due_exchanges(Node& node, PeerLayer& peers, ExchangeTasks& tasks,
                         platform::Wakeup& wakeup, std::int64_t now) {
    std::vector<net::Endpoint> due;
    if (peers.store) {
        const std::size_t busy = std::min(tasks.size(), net::kMaxExchangesInFlight);
        due = net::schedule(*peers.store, now / kNanosecondsPerMillisecond,
                            net::kMaxExchangesInFlight - busy);
    } else {
        due = net::due_peers(peers.known, now, in_flight_among(tasks));
    }
    for (const net::Endpoint& peer : due) {
        require(!tasks.contains(peer), "peer scheduler duplicate in-flight request");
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

std::string status_suffix(const PeerLayer& peers) {
    return " peer_known=" + std::to_string(peers.known.size()) +
           " peer_verified=" + std::to_string(peers.store ? peers.store->verified_count() : 0) +
           " peer_discovery=" + (peers.store ? "on" : "off");
}

}  // namespace vorn
