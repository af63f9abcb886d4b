#pragma once

// SHA3 of many independent messages at once, on the multi-lane Keccak: each lane of the
// widest path carries a message of its own, of any length, and a lane whose message ends
// takes the next one. Validation hashes many messages that need nothing of each other
// (transaction ids, key ids, block checksums), which one lane at a time leaves most of the
// vector unit idle.
//
// Digests are exactly SHA3-256 and SHA3-512 as core/digest.hpp computes them. Nothing here
// keeps state between calls; any number of calls may run at once on different threads.

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/bytes.hpp"
#include "core/keccak.hpp"

namespace vorn {

// One message and where its digest goes: SHA3-256 when `digest` has 32 bytes, SHA3-512
// when it has 64 (any other size is a programming error and throws). The message's bytes
// must stay put until the call returns.
struct Sha3Job {
    ByteSpan message;
    std::span<std::uint8_t> digest;
};

// Hashes every job on `path` (which must be available), in lanes of the path's width.
void sha3_lanes(std::span<const Sha3Job> jobs, KeccakPath path);
// The same on the widest path this processor runs; where that is the scalar one, or for a
// single message, each message goes through core/digest.hpp instead, one at a time.
void sha3_lanes(std::span<const Sha3Job> jobs);

// digests[i] is the digest of messages[i]; the spans have the same length.
void sha3_512_lanes(std::span<const ByteSpan> messages, std::span<Hash512> digests);
void sha3_256_lanes(std::span<const ByteSpan> messages,
                    std::span<std::array<std::uint8_t, 32>> digests);

}  // namespace vorn
