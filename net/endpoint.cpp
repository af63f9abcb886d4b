/*
 * Turns endpoint text into checked values and sorts IPv4 addresses into loopback, private and
 * public. Host text becomes a 32-bit number with the first octet on top, and the range tests shift
 * or mask that number. check_ipv4_policy and parse_endpoint throw on a refused host, while
 * in_discovery_scope answers false for an unusable one.
 */
#include "net/endpoint.hpp"

#include <array>
#include <optional>

#include "core/errors.hpp"
#include "platform/socket.hpp"

namespace vorn::net {

namespace {

constexpr const char* kPolicyRefusal =
    "only loopback or RFC1918 private IPv4 allowed unless --internet-test is enabled";

// One address block. The bits of `base` below the prefix must be zero, or no address would ever
// match.
struct Range {
    std::uint32_t base;
    int prefix;

    bool contains(std::uint32_t address) const {
        std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
        return (address & mask) == base;
    }
};

constexpr std::uint32_t octets(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}

constexpr std::array<Range, 3> kPrivateRanges = {{
    {octets(10, 0, 0, 0), 8},
    {octets(172, 16, 0, 0), 12},
    {octets(192, 168, 0, 0), 16},
}};

// Shared address space, link-local, protocol assignments, documentation, the retired relay
// anycast and benchmarking: none of them reaches a real public peer.
constexpr std::array<Range, 8> kSpecialPurposeRanges = {{
    {octets(100, 64, 0, 0), 10},
    {octets(169, 254, 0, 0), 16},
    {octets(192, 0, 0, 0), 24},
    {octets(192, 0, 2, 0), 24},
    {octets(192, 88, 99, 0), 24},
    {octets(198, 18, 0, 0), 15},
    {octets(198, 51, 100, 0), 24},
    {octets(203, 0, 113, 0), 24},
}};

bool allowed_public(std::uint32_t address) {
    std::uint32_t first = address >> 24;
    // Drops 0.x.x.x and everything from 224 up, which is multicast and reserved space. Loopback
    // and private addresses are not refused here, so a true result alone does not mean public.
    if (first < 1 || first > 223) return false;
    for (const Range& range : kSpecialPurposeRanges) {
        if (range.contains(address)) return false;
    }
    return true;
}

bool policy_allows(std::uint32_t address, bool public_ok) {
    return is_loopback(address) || is_private(address) || (public_ok && allowed_public(address));
}

}  // namespace

bool is_loopback(std::uint32_t address) {
    return address >> 24 == 127;
}

bool is_private(std::uint32_t address) {
    for (const Range& range : kPrivateRanges) {
        if (range.contains(address)) return true;
    }
    return false;
}

std::uint32_t ipv4_address(std::string_view host) {
    std::optional<std::uint32_t> address = platform::parse_ipv4(host);
    require(address.has_value(), "numeric IPv4 address required");
    return *address;
}

std::string format_ipv4(std::uint32_t address) {
    return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xff) + '.' +
           std::to_string((address >> 8) & 0xff) + '.' + std::to_string(address & 0xff);
}

DiscoveryScope discovery_scope_for(std::string_view bind_host, bool public_network) {
    // Compares text only; the host is neither parsed nor validated here.
    if (bind_host.starts_with("127.")) return DiscoveryScope::loopback;
    return public_network ? DiscoveryScope::public_network : DiscoveryScope::lan;
}

std::uint16_t parse_port(std::string_view text) {
    constexpr const char* kPortRule = "port must be 1024..65535";
    require(!text.empty(), kPortRule);
    std::uint32_t value = 0;
    for (char digit : text) {
        require(digit >= '0' && digit <= '9', kPortRule);
        // The check below lets at most 65535 into the next round, so this peaks at 655359 and
        // cannot wrap.
        value = value * 10 + std::uint32_t(digit - '0');
        // Stops the value growing without bound under a long run of digits.
        require(value <= 65535 || value == 0, kPortRule);
    }
    require(is_node_port(value), kPortRule);
    return static_cast<std::uint16_t>(value);
}

std::string check_ipv4_policy(std::string_view host, bool public_ok) {
    require(policy_allows(ipv4_address(host), public_ok), kPolicyRefusal);
    return std::string(host);
}

Endpoint parse_endpoint(std::string_view text, bool public_ok) {
    std::string_view host = "127.0.0.1";
    std::string_view port = text;
    // A second colon stays in the port part, where parse_port refuses it as a non-digit.
    if (std::size_t colon = text.find(':'); colon != text.npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // The host is checked before the port, so text with both wrong fails with the host's message.
    Endpoint endpoint{check_ipv4_policy(host, public_ok), 0, public_ok};
    endpoint.port = parse_port(port);
    return endpoint;
}

bool in_discovery_scope(const Endpoint& endpoint, DiscoveryScope scope) {
    std::optional<std::uint32_t> address = platform::parse_ipv4(endpoint.host);
    // Public rules apply whatever the endpoint's own public_ok says; the scope then narrows the
    // result.
    if (!address || !policy_allows(*address, true) || !is_node_port(endpoint.port)) return false;
    switch (scope) {
        case DiscoveryScope::loopback:
            return is_loopback(*address);
        case DiscoveryScope::lan:
            return is_private(*address);
        case DiscoveryScope::public_network:
            // The policy has already passed this address, so one that is neither loopback nor
            // private is an allowed public one.
            return !is_loopback(*address) && !is_private(*address);
    }
    return false;
}

}  // namespace vorn::net
