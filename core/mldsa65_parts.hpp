#pragma once

// The building blocks of ML-DSA-65 that verification is assembled from: bit unpacking,
// rounding into high and low bits, and the two samplers. Kept apart from the verifier so
// the tests' signer builds signatures from the same pieces the verifier takes apart.

#include <cstddef>
#include <cstdint>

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

// Entry (row, column) of the public matrix, in the transform domain, from the key's seed.
void expand_matrix_entry(ByteSpan seed, std::uint8_t row, std::uint8_t column, Poly& out);

// Every entry of a rows x columns public matrix from the key's 32-byte seed, row by row into
// `entries`: entry (row, column) is what expand_matrix_entry gives. On the vector paths the
// entries' SHAKE128 streams run side by side through the multi-lane Keccak (4 at once on
// AVX2, 8 on AVX-512): the expansion is most of the cost of a key seen for the first time.
void expand_matrix(Path path, ByteSpan seed, std::size_t rows, std::size_t columns, Poly* entries);

// The challenge polynomial: tau coefficients of +-1 (q - 1 for -1), the rest 0.
Poly sample_challenge(ByteSpan challenge_seed);

}  // namespace vorn::mldsa65
