#pragma once

#include <cstdint>

#include "core/byte_reader.hpp"
#include "core/bytes.hpp"
#include "core/network.hpp"

namespace vorn {

struct Header {
    std::uint32_t version = 1;
    NetworkId network = 0;
    std::uint64_t height = 0;
    Hash512 prev{};
    Hash512 merkle_root{};
    // Unsigned big-endian; smaller is harder.
    Hash512 target{};
    std::uint64_t timestamp = 0;
    std::uint64_t nonce = 0;

    bool operator==(const Header&) const = default;
};

// version 4 | network 4 | height 8 | prev 64 | merkle_root 64 | target 64 | timestamp 8 |
// nonce 8, integers least significant byte first.
inline constexpr std::size_t kHeaderBytes = 224;

Bytes encode_header(const Header& header);

// Reads the fields in encoding order; the network is checked as soon as it is read
// ("unknown network"), before the rest of the header is looked at.
Header read_header(ByteReader& reader);

// SHA3-512 over "VORN/pow/1" and the encoding: the block's identity and its
// proof-of-work hash at once.
Hash512 block_id(const Header& header);

// A block id meets a target when, read as a big-endian number, it does not exceed it.
inline bool meets_target(const Hash512& id, const Hash512& target) {
    return id <= target;
}

// Pure: an unknown network, a zero target or a target above the network's limit all
// yield false. Only a digest failure throws.
bool check_proof_of_work(const Header& header);

}  // namespace vorn
