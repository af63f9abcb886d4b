#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

// Endpoint text and the IPv4 address policy. Everything here is pure; the node has no IPv6
// and no name resolution, so every host is a numeric dotted-decimal IPv4 address.
namespace vorn::net {

// Ordered and compared field by field: host as a byte string, then port, then public_ok.
// The host stays as it was written, so one address written two ways is two endpoints.
struct Endpoint {
    std::string host;
    std::uint16_t port = 0;
    // Whether the endpoint was accepted under public-network rules.
    bool public_ok = false;

    auto operator<=>(const Endpoint&) const = default;
};

// The address range a node's peer layer works in. The number is stored in the peer store.
enum class DiscoveryScope : std::uint8_t { loopback = 0, lan = 1, public_network = 2 };

// A node bound to a 127.x address discovers on loopback; otherwise public-network mode
// decides between the public internet and the private ranges.
DiscoveryScope discovery_scope_for(std::string_view bind_host, bool public_network);

// Whether `port` may be a node's: 1024..65535. Ports below 1024 are never a node's; the
// rule holds wherever a port arrives, typed or from the network.
constexpr bool is_node_port(std::uint32_t port) {
    return port >= 1024 && port <= 65535;
}

// Decimal digits only (leading zeros allowed) forming a node port, else
// "port must be 1024..65535".
std::uint16_t parse_port(std::string_view text);

// The host unchanged when policy allows it: loopback and the private ranges always; with
// public_ok, unicast public addresses outside the special-purpose ranges as well. Failures:
// "numeric IPv4 address required", then the policy's refusal.
std::string check_ipv4_policy(std::string_view host, bool public_ok);

// "HOST:PORT" split at the first ':', or a lone port on 127.0.0.1. The host passes the
// policy with `public_ok`, the port parse_port; the result carries `public_ok`.
Endpoint parse_endpoint(std::string_view text, bool public_ok);

// Whether the endpoint is a usable peer address inside `scope`: it must pass the public
// policy, have a port of at least 1024 and lie in the scope's range.
bool in_discovery_scope(const Endpoint& endpoint, DiscoveryScope scope);

// The numeric address of a host text ("numeric IPv4 address required"), first octet most
// significant, and its dotted-decimal form.
std::uint32_t ipv4_address(std::string_view host);
std::string format_ipv4(std::uint32_t address);

bool is_loopback(std::uint32_t address);
// 10.0.0.0/8, 172.16.0.0/12 and 192.168.0.0/16.
bool is_private(std::uint32_t address);

}  // namespace vorn::net
