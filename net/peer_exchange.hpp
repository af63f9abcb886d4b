#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "net/endpoint.hpp"

namespace vorn::net {

// The replies of one exchange with a peer, each empty when its request was not sent or its
// reply was tolerated as missing.
struct ExchangeReplies {
    Bytes blocks;
    Bytes pool;
    Bytes addresses;
    Bytes discovery;
    // The peer refused the pool request for want of capacity: `pool` is an empty list.
    bool pool_refused = false;
};

// How a node refuses a read beyond what its read bucket grants all clients.
inline constexpr std::string_view kReadRateLimitRefusal = "read request rate limit; retry later";

// The peer refused the blocks request for want of capacity: back-pressure, not a fault of
// the peer. Carries the refusal's text.
class PeerBusy : public std::runtime_error {
public:
    explicit PeerBusy(const std::string& message) : std::runtime_error(message) {}
};

// What an exchange needs, copied when it starts: it runs on a thread of its own and shares
// nothing with the serve loop.
struct ExchangeInputs {
    Endpoint peer;
    // A blocks request built from what the peer last sent.
    Bytes locator;
    // The node's P2P port for a loopback mesh peer on 127.0.0.1, else 0 (an empty `A`).
    std::uint16_t announce_port = 0;
    bool discovery = false;
    // Announced in the `D` request; discovery only.
    std::optional<Endpoint> advertised;
};

// One request and its reply on a connection of its own; `request` of the transport unless a
// test stands in for it.
using Requester =
    std::function<Bytes(const Endpoint& peer, std::uint8_t command, ByteSpan payload)>;

// Sends `B`, `P`, `A` and, with discovery, `D` one after another and gathers their replies.
// A peer that does not discover (its `D` refusal is "command not permitted on this
// endpoint", "peer discovery disabled" or "unknown network command") still completes the
// exchange. A peer too busy to read: a refused `B` ends the exchange with PeerBusy, a
// refused `P` leaves an empty pool list and `pool_refused`. Every other failure of any
// request ends the exchange with that failure.
ExchangeReplies run_peer_exchange(const ExchangeInputs& inputs, const Requester& request);
ExchangeReplies run_peer_exchange(const ExchangeInputs& inputs);

// Asks `peer` for the blocks after `locator` and nothing else; PeerBusy as above.
ExchangeReplies run_blocks_request(const Endpoint& peer, ByteSpan locator,
                                   const Requester& request);
ExchangeReplies run_blocks_request(const Endpoint& peer, ByteSpan locator);

}  // namespace vorn::net
