#pragma once

// Valid ML-DSA-65 signatures turned into every kind of bad one, for the tests and the long
// agreement run that compare our verifier with OpenSSL's. Edits that must keep the rest of
// the signature intact (hint lists, single coefficients of z) decode, edit and re-encode.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/mldsa65_poly.hpp"

namespace vorn::test {

// Layout of a signature: c~, then z (5 x 256 coefficients of 20 bits), then the hints
// (55 index bytes, then a running count per row for the 6 rows).
inline constexpr std::size_t kChallengeBytes = 48;
inline constexpr std::size_t kResponseBytes = 5 * 640;
inline constexpr std::size_t kHintOffset = kChallengeBytes + kResponseBytes;
inline constexpr std::size_t kMaxHints = 55;
inline constexpr std::int32_t kResponseBound = (1 << 19) - 196;  // gamma1 - beta

// The arithmetic paths of our verifier that this processor runs, portable first.
std::vector<mldsa65::Path> available_mldsa65_paths();

// The coefficient of z at column * 256 + n, as a signed value in [-(2^19 - 1), 2^19].
std::int32_t response_coefficient(const Bytes& signature, std::size_t position);
void set_response_coefficient(Bytes& signature, std::size_t position, std::int32_t value);

struct SignatureCase {
    std::string kind;
    Bytes public_key;
    Bytes message;
    Bytes signature;
};

// The valid triple itself, then one case of every corruption class, with positions and
// values drawn from `random`: flipped bits in c~, z, hint bytes and key; hint lists out of
// order, repeated, too long, with counts falling or non-zero padding; z at and around its
// bound; another key; another message; wrong lengths of signature and key.
std::vector<SignatureCase> signature_cases(const Bytes& public_key, const Bytes& other_key,
                                           const Bytes& message, const Bytes& signature,
                                           std::mt19937_64& random);

}  // namespace vorn::test
