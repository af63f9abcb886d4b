#pragma once

// The building blocks of ML-DSA-65 that verification is assembled from: bit unpacking,
// rounding into high and low bits, and the two samplers. Kept apart from the verifier so
// the tests' signer builds signatures from the same pieces the verifier takes apart.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/bytes.hpp"
#include "core/mldsa65_poly.hpp"

namespace vorn::mldsa65 {

inline constexpr std::uint32_t kTau = 49;               // non-zero challenge coefficients
inline constexpr std::int32_t kGamma1 = 1 << 19;        // range of z
inline constexpr std::int32_t kGamma2 = (kQ - 1) / 32;  // half the low-bits range
inline constexpr std::int32_t kBeta = 196;              // tau * eta
inline constexpr std::size_t kDroppedBits = 13;         // d: low bits of t left out of t1

// Value `index` of a little-endian array of `bits`-bit values.
std::uint32_t unpack(const std::uint8_t* bytes, std::size_t index, std::size_t bits);
// All 256 values of a polynomial packed that way (bits at most 24), reading exactly
// 32 * bits bytes.
void unpack_poly(const std::uint8_t* bytes, std::size_t bits, Poly& out);

// r (in [0, q)) as r1 * 2 * gamma2 + r0 with r0 in (-gamma2, gamma2], except that the top
// of the range folds to r1 = 0: the standard's Decompose.
struct Decomposed {
    std::uint32_t high;
    std::int32_t low;
};
Decomposed decompose(std::uint32_t r);

// The high bits of r, moved one step (mod 16) toward its low bits when the hint is set.
std::uint32_t use_hint(std::uint32_t r, bool hint);

// A column of the response z from its 640 bytes of 20-bit values, each gamma1 minus the
// coefficient, as residues in [0, q): false when a coefficient is gamma1 - beta or more in
// magnitude (then `out` holds nothing of use).
inline constexpr std::size_t kZPolyBytes = 640;
bool decode_response_column(Path path, const std::uint8_t* packed, Poly& out);

// use_hint of each coefficient of a row of w (in [0, q)) with its hint, packed as w1 is
// hashed: four bits each, two to a byte, the lower coefficient in the low bits.
inline constexpr std::size_t kW1PolyBytes = 128;
void use_hints(Path path, const Poly& w, const std::array<bool, kN>& hints,
               std::span<std::uint8_t, kW1PolyBytes> packed);

// Entry (row, column) of the public matrix, in the transform domain, from the key's seed.
void expand_matrix_entry(ByteSpan seed, std::uint8_t row, std::uint8_t column, Poly& out);

inline constexpr std::size_t kSeedBytes = 32;  // rho, the matrix's seed

// One SHAKE128 block (168 bytes) to sample from, with room after it for the vector paths'
// whole-vector reads.
using SampleBuffer = std::array<std::uint8_t, 256>;

// The candidates of the block (three bytes each, the top bit dropped) below q, in order,
// appended to `out` from `filled` on until it is full; returns how many it holds now.
std::size_t sample_uniform(Path path, const SampleBuffer& block, Poly& out, std::size_t filled);

// Every entry of a key's rows x columns matrix from its seed, row by row into `entries`
// (entry (row, column) is what expand_matrix_entry gives), and beside them SHAKE256 of
// `hashed` to 64 bytes in `hash` (the verifier hashes the whole key). On the vector paths
// all these streams share the multi-lane Keccak's lanes (4 on AVX2, 8 on AVX-512), each lane
// taking the next stream when its own is done: this is most of the cost of a key seen for
// the first time.
void expand_key(Path path, std::span<const std::uint8_t, kSeedBytes> seed, std::size_t rows,
                std::size_t columns, Poly* entries, ByteSpan hashed,
                std::span<std::uint8_t, 64> hash);

// The challenge polynomial: tau coefficients of +-1 (q - 1 for -1), the rest 0.
Poly sample_challenge(ByteSpan challenge_seed);

}  // namespace vorn::mldsa65
