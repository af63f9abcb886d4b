/*
 * Decides from the policy and the list of active connections whether a new connection is served,
 * keeping no state of its own. admit_inbound and admission_deferred share one capacity test, so
 * they agree on when a listener is full.
 */
#include "net/admission.hpp"

#include <algorithm>
#include <optional>

#include "platform/socket.hpp"

namespace vorn::net {

namespace {

bool source_allowed(const AdmissionPolicy& policy, std::uint32_t source) {
    if (is_loopback(source)) return true;
    if (!policy.public_network) return is_private(source);
    if (!policy.discovery) {
        // Hosts are compared as parsed numbers, so a peer whose host is not an IPv4 address
        // matches no source. Its port plays no part.
        return std::any_of(policy.configured_peers.begin(), policy.configured_peers.end(),
                           [&](const Endpoint& peer) {
                               std::optional<std::uint32_t> address =
                                   platform::parse_ipv4(peer.host);
                               return address && *address == source;
                           });
    }
    std::string text = format_ipv4(source);
    if (text == policy.bind_host) return true;
    // Only the source address is known here, so peer_port stands in to complete the endpoint.
    return in_discovery_scope(Endpoint{text, policy.peer_port, true}, policy.scope);
}

std::size_t open_on(Listener listener, std::span<const ActiveConnection> active) {
    return std::count_if(active.begin(), active.end(),
                         [&](const ActiveConnection& c) { return c.listener == listener; });
}

std::size_t connection_capacity(Listener listener) {
    return listener == Listener::control ? kControlConnectionCapacity : kPeerConnectionCapacity;
}

}  // namespace

bool admit_inbound(const AdmissionPolicy& policy, Listener listener, std::uint32_t source,
                   std::span<const ActiveConnection> active) {
    if (listener == Listener::peer && !source_allowed(policy, source)) return false;

    // Counts on `active` leaving out the new connection: with eight peers open, the ninth is
    // refused.
    if (open_on(listener, active) >= connection_capacity(listener)) return false;

    if (listener == Listener::peer && policy.discovery) {
        std::size_t from_source = 0;
        std::size_t from_subnet = 0;
        for (const ActiveConnection& connection : active) {
            if (connection.listener != Listener::peer) continue;
            if (connection.source == source) ++from_source;
            if (connection.source >> 8 == source >> 8) ++from_subnet;
        }
        if (from_source >= kMaxConnectionsPerSource || from_subnet >= kMaxConnectionsPerSubnet) {
            return false;
        }
    }
    return true;
}

bool admission_deferred(Listener listener, std::span<const ActiveConnection> active) {
    // Being full is not enough: with no reply under way the result is false.
    return open_on(listener, active) >= connection_capacity(listener) &&
           std::any_of(active.begin(), active.end(), [&](const ActiveConnection& c) {
               return c.listener == listener && c.replying;
           });
}

}  // namespace vorn::net
