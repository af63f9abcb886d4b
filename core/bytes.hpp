#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vorn {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

// SHA3-512 digests (block ids, txids, merkle roots) and proof-of-work targets. The array's
// lexicographic order over unsigned bytes is also the big-endian numeric order.
using Hash512 = std::array<std::uint8_t, 64>;

// SHA3-256 identity of an ML-DSA-65 public key: the owner of every output.
using KeyId = std::array<std::uint8_t, 32>;

inline ByteSpan as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace vorn
