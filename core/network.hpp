#pragma once

#include <cstdint>

#include "core/bytes.hpp"

namespace vorn {

// A network identifier is the integer whose big-endian bytes spell its four-letter name;
// written least significant byte first, "VRM2" appears on disk and on the wire as "2MRV".
using NetworkId = std::uint32_t;

constexpr NetworkId network_id(const char (&name)[5]) {
    return NetworkId(std::uint8_t(name[0])) << 24 | NetworkId(std::uint8_t(name[1])) << 16 |
           NetworkId(std::uint8_t(name[2])) << 8 | NetworkId(std::uint8_t(name[3]));
}

inline constexpr NetworkId kMainnet = network_id("VRM2");
// Reserved: known for decoding, limits and retargeting, but never given a chain.
inline constexpr NetworkId kTestnet = network_id("VRT1");
// The development network, whose proof of work admits half of all hashes.
inline constexpr NetworkId kLocalNet = network_id("VRR1");

constexpr bool is_known_network(NetworkId id) {
    return id == kMainnet || id == kTestnet || id == kLocalNet;
}

// The easiest target a header of this network may carry; "unknown network" otherwise.
const Hash512& pow_limit(NetworkId id);

}  // namespace vorn
