#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/bytes.hpp"

namespace vorn {

// Keccak-f[1600] state: 25 lanes, lane x + 5y at index x + 5y, bytes little-endian.
using KeccakState = std::uint64_t[25];

// SHA3-512 absorbs 72 bytes (nine lanes) per permutation.
inline constexpr std::size_t kSha3_512RateBytes = 72;
inline constexpr std::size_t kSha3_512RateLanes = kSha3_512RateBytes / 8;

// One last, already padded rate block of a SHA3-512 message.
using Sha3_512Block = std::uint64_t[kSha3_512RateLanes];

// The processor paths that finish SHA3-512 messages several at a time. The scalar one runs
// everywhere; the others only where the processor (and operating system) support them.
enum class KeccakPath { scalar, avx2, avx512 };

// The widest path's width: callers size their batches by it.
inline constexpr std::size_t kMaxKeccakPathWidth = 8;

// How many messages one call of the path finishes side by side.
std::size_t keccak_path_width(KeccakPath path);
bool keccak_path_available(KeccakPath path);
// The widest path this processor runs.
KeccakPath fastest_keccak_path();

void keccak_f1600(KeccakState& state);

// keccak_path_width(path) whole states side by side, stored lane by lane: lanes[l * width + i]
// is lane l of state i, and the array is 64-byte aligned. Each state is permuted in place;
// for sponges that share no blocks (the SHAKE128 streams of a signature key's matrix, the
// many short messages of a batch's hashes).
void keccak_f1600_side_by_side(KeccakPath path, std::uint64_t* lanes);

// XORs one full rate block of message bytes into the state and permutes.
void sha3_512_absorb_block(KeccakState& state,
                           std::span<const std::uint8_t, kSha3_512RateBytes> block);

// Finishes `count` messages (1 to the path's width) that share the absorbed `state` and each
// end with their own padded block: digests[i] is SHA3-512 of message i.
void sha3_512_finish(KeccakPath path, const KeccakState& state, const Sha3_512Block* last_blocks,
                     std::size_t count, Hash512* digests);

}  // namespace vorn
