#pragma once

#include <cstdint>

#include "core/bytes.hpp"
#include "net/endpoint.hpp"
#include "net/peer_store.hpp"

namespace vorn::net {

// Answers a discovery request (`D`) read from `source` (first octet most significant); `store`
// is null without discovery. A one-entry announcement is stored, unverified, only when it
// names the sender's own address. The reply is `advertised` followed by up to fifteen
// verified peers, starting one further along the list with each reply (`replies` counts
// them), so every verified peer gets shared in turn; unverified ones never are. Failures:
// "peer discovery disabled", the shared list's own, "one endpoint announcement required".
Bytes answer_discovery(PeerStore* store, const Endpoint& advertised, std::uint64_t& replies,
                       ByteSpan payload, std::uint32_t source);

}  // namespace vorn::net
