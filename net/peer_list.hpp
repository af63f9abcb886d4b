#pragma once

#include <cstdint>
#include <vector>

#include "core/byte_writer.hpp"
#include "core/bytes.hpp"
#include "net/endpoint.hpp"
#include "net/frame_format.hpp"

// The shared peer list that discovery requests and replies carry:
//
//   count (u32, 0..16) | count entries of IPv4 address (u32) and port (u32)
//
// An address is the 32-bit number whose most significant byte is the first octet, written
// little-endian like every integer: 192.168.1.20 is C0A80114, on the wire 14 01 A8 C0. The
// peer store file writes its entries the same way.
namespace vorn::net {

inline constexpr std::size_t kPeerEntryBytes = 8;

// Appends one entry: the address, then the port. The host must be numeric
// ("peer numeric IPv4 required").
void put_peer_entry(ByteWriter& writer, const Endpoint& endpoint);

// Every endpoint must pass the public policy (its message) and have a port of at least
// 1024 ("peer port range"); more than 16: "shared peer count limit".
Bytes encode_peer_list(const std::vector<Endpoint>& endpoints);

// Endpoints in list order, each with public_ok set. Failures, in order: "truncated peer
// data", "peer list count or size", then per entry "peer port range" (before the address),
// the policy's message, "duplicate shared peer" (same host and port as an earlier entry).
std::vector<Endpoint> decode_peer_list(ByteSpan bytes);

}  // namespace vorn::net
