#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "net/endpoint.hpp"

// Which accepted connections the node serves. A refused connection is closed at once,
// without reading or answering anything.
namespace vorn::net {

enum class Listener { control, peer };

// Past these the node stops taking work from a listener until replies go out.
inline constexpr std::size_t kControlConnectionCapacity = 2;
inline constexpr std::size_t kPeerConnectionCapacity = 8;
// With discovery, strangers can connect; one host or one /24 must not take every slot.
inline constexpr std::size_t kMaxConnectionsPerSource = 2;
inline constexpr std::size_t kMaxConnectionsPerSubnet = 4;

// The node's start-up options that decide admission.
struct AdmissionPolicy {
    bool public_network = false;
    bool discovery = false;
    std::vector<Endpoint> configured_peers;
    std::string bind_host;
    std::uint16_t peer_port = 0;
    DiscoveryScope scope = DiscoveryScope::loopback;
};

// A connection that still counts: accepted and its reply not yet sent.
struct ActiveConnection {
    Listener listener;
    std::uint32_t source;
    // Its reply is being written, so its slot is about to be free; the loop learns that the
    // write has ended only from the task that made it, a moment after the requester may
    // already have read the reply.
    bool replying = false;
};

// The decision for a connection just accepted from `source` (first octet most significant):
// the source rule (peer listener only), then the listener's capacity, then, with discovery,
// the per-source and per-/24 limits of the peer listener.
bool admit_inbound(const AdmissionPolicy& policy, Listener listener, std::uint32_t source,
                   std::span<const ActiveConnection> active);

// True while `listener` is full and one of its connections is writing its reply. The next
// connection then stays in the listener's queue until that write has ended, instead of being
// refused for a slot its requester may already see free: a client that has read every reply
// and connects again is served. Each write is bounded by its socket deadlines, so the queue
// waits for a bounded time; a listener full of connections that are still being read or
// handled refuses at once.
bool admission_deferred(Listener listener, std::span<const ActiveConnection> active);

}  // namespace vorn::net
