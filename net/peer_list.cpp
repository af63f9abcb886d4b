/*
 * Converts peer lists between endpoints and wire bytes, applying the same count, policy and port
 * rules in both directions; a single bad entry fails the whole list.
 */
#include "net/peer_list.hpp"

#include <algorithm>
#include <optional>

#include "core/byte_reader.hpp"
#include "core/errors.hpp"
#include "platform/socket.hpp"

namespace vorn::net {

// Leaves policy and port range to the caller, since PeerStore::save also writes loopback and LAN
// entries through it.
void put_peer_entry(ByteWriter& writer, const Endpoint& endpoint) {
    std::optional<std::uint32_t> address = platform::parse_ipv4(endpoint.host);
    require(address.has_value(), "peer numeric IPv4 required");
    writer.put_u32(*address);
    writer.put_u32(endpoint.port);
}

Bytes encode_peer_list(const std::vector<Endpoint>& endpoints) {
    require(endpoints.size() <= frame_format::kMaxSharedPeers, "shared peer count limit");
    ByteWriter writer(4 + kPeerEntryBytes * endpoints.size());
    writer.put_u32(std::uint32_t(endpoints.size()));
    for (const Endpoint& endpoint : endpoints) {
        check_ipv4_policy(endpoint.host, true);
        require(is_node_port(endpoint.port), "peer port range");
        put_peer_entry(writer, endpoint);
    }
    return std::move(writer).take();
}

std::vector<Endpoint> decode_peer_list(ByteSpan bytes) {
    ByteReader reader(bytes);
    require(reader.remaining() >= 4, "truncated peer data");
    const std::uint32_t count = reader.u32();
    // The count is bounded before it sizes anything, and the remaining bytes must fit exactly: a
    // count of 2 needs 16, so missing and trailing bytes both fail.
    require(count <= frame_format::kMaxSharedPeers && reader.remaining() == kPeerEntryBytes * count,
            "peer list count or size");
    std::vector<Endpoint> endpoints;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t address = reader.u32();
        const std::uint32_t port = reader.u32();
        // Checked as read, before the cast to 16 bits, which would turn 73,536 into 8,000.
        require(is_node_port(port), "peer port range");
        Endpoint endpoint{check_ipv4_policy(format_ipv4(address), true), std::uint16_t(port), true};
        // Each entry is compared with those before it, at most 120 comparisons for 16 entries.
        require(std::none_of(endpoints.begin(), endpoints.end(),
                             [&](const Endpoint& earlier) {
                                 return earlier.host == endpoint.host &&
                                        earlier.port == endpoint.port;
                             }),
                "duplicate shared peer");
        endpoints.push_back(std::move(endpoint));
    }
    return endpoints;
}

}  // namespace vorn::net
