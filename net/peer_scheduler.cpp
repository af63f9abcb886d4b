/*
 * Chooses which stored peers to ask next: an entry's back-off decides whether it is due, its
 * scheduled_sequence how soon a discovered one gets a slot.
 */
#include "net/peer_scheduler.hpp"

#include <algorithm>

#include "core/errors.hpp"

namespace vorn::net {

std::vector<Endpoint> schedule(PeerStore& store, std::int64_t now_ms, std::size_t slots) {
    require(now_ms >= 0, "peer scheduler time");
    std::map<Endpoint, PeerEntry>& entries = store.entries();
    std::vector<Endpoint> configured;
    std::vector<Endpoint> discovered;
    for (const auto& [endpoint, entry] : entries) {
        if (!entry.backoff.due(now_ms)) continue;
        (entry.configured ? configured : discovered).push_back(endpoint);
    }
    // The map yields endpoint order and the stable sort keeps it among equals, such as peers still
    // at 0.
    std::stable_sort(discovered.begin(), discovered.end(),
                     [&](const Endpoint& a, const Endpoint& b) {
                         return entries.at(a).scheduled_sequence < entries.at(b).scheduled_sequence;
                     });
    // With 12 due and 3 slots, the first 3 remain.
    discovered.resize(std::min({discovered.size(), slots, kMaxExchangesInFlight}));
    std::vector<Endpoint> due = std::move(configured);
    due.insert(due.end(), discovered.begin(), discovered.end());
    for (const Endpoint& endpoint : due) {
        // The new number is the highest yet, which puts the peer behind the others next time.
        entries.at(endpoint).scheduled_sequence = store.advance_sequence();
    }
    return due;
}

}  // namespace vorn::net
