#pragma once

#include <cstdint>
#include <vector>

#include "net/endpoint.hpp"
#include "net/peer_store.hpp"

namespace vorn::net {

// At most this many exchanges with discovered peers run at once.
inline constexpr std::size_t kMaxExchangesInFlight = 8;

// Picks the stored peers whose back-off has passed at `now_ms`: every configured one, in
// endpoint order, then up to `slots` (at most 8) discovered ones, those scheduled longest ago
// first (never-scheduled ones before all others, ties in endpoint order), so every due peer
// gets its turn. Configured peers take no slot: whatever the store holds and however slow
// its other peers are, the operator's own choice is always asked when due (at most eight of
// them beside the eight slots). Each pick takes the store's next sequence number; the caller
// parks it (PeerBackoff::park) while its exchange is in flight. A negative `now_ms`
// fails with "peer scheduler time".
std::vector<Endpoint> schedule(PeerStore& store, std::int64_t now_ms, std::size_t slots);

}  // namespace vorn::net
