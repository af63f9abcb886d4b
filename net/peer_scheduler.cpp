#include "net/peer_scheduler.hpp"

#include <algorithm>
#include <limits>

#include "core/errors.hpp"

namespace vorn::net {

std::vector<Endpoint> schedule(PeerStore& store, std::int64_t now_ms, std::size_t slots) {
    require(now_ms >= 0, "peer scheduler time");
    std::map<Endpoint, PeerEntry>& entries = store.entries();
    std::vector<Endpoint> due;
    for (const auto& [endpoint, entry] : entries) {
        if (entry.next_attempt <= now_ms) due.push_back(endpoint);
    }
    std::stable_sort(due.begin(), due.end(), [&](const Endpoint& a, const Endpoint& b) {
        return entries.at(a).scheduled_sequence < entries.at(b).scheduled_sequence;
    });
    due.resize(std::min({due.size(), slots, kMaxExchangesInFlight}));
    for (const Endpoint& endpoint : due) {
        PeerEntry& entry = entries.at(endpoint);
        entry.scheduled_sequence = store.advance_sequence();
        entry.next_attempt = std::numeric_limits<std::int64_t>::max();
    }
    return due;
}

}  // namespace vorn::net
