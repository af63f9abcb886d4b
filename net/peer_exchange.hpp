#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "core/bytes.hpp"
#include "net/endpoint.hpp"

namespace vorn::net {

// The replies of one exchange with a peer, each empty when its request was not sent or its
// reply was tolerated as missing.
struct SyncReply {
    Bytes blocks;
    Bytes pool;
    Bytes addresses;
    Bytes discovery;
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
// exchange; every other failure of any request ends it with that failure.
SyncReply run_peer_exchange(const ExchangeInputs& inputs, const Requester& request);
SyncReply run_peer_exchange(const ExchangeInputs& inputs);

}  // namespace vorn::net
