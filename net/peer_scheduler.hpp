#pragma once

#include <cstdint>
#include <vector>

#include "net/endpoint.hpp"
#include "net/peer_store.hpp"

namespace vorn::net {

// At most this many exchanges run at once in discovery mode.
inline constexpr std::size_t kMaxExchangesInFlight = 8;

// Picks up to `slots` (at most 8) stored peers whose back-off has passed at `now_ms`, those
// scheduled longest ago first (never-scheduled ones before all others, ties in endpoint
// order), so every due peer gets its turn. Each pick takes the store's next sequence number
// and is parked (next_attempt at the maximum) until its outcome is recorded. A negative
// `now_ms` fails with "peer scheduler time".
std::vector<Endpoint> schedule(PeerStore& store, std::int64_t now_ms, std::size_t slots);

}  // namespace vorn::net
