#pragma once

// Our own ML-DSA-65 verification (pure, empty context, the only form our signatures take),
// with the same answer as OpenSSL's on every input. It handles public data only, so it is
// exact but not constant-time. Signing and key generation stay with OpenSSL.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/bytes.hpp"
#include "core/mldsa65_poly.hpp"

namespace vorn {

inline constexpr std::size_t kMlDsa65Rows = 6;     // k
inline constexpr std::size_t kMlDsa65Columns = 5;  // l

// What verification derives from a public key alone, so that a key seen again costs
// nothing to prepare: the expanded matrix (transform domain), t1 * 2^13 in the transform
// domain, and the key's 64-byte hash tr. About 37 KB.
struct MlDsa65PreparedKey {
    std::array<std::array<mldsa65::Poly, kMlDsa65Columns>, kMlDsa65Rows> matrix;
    std::array<mldsa65::Poly, kMlDsa65Rows> t1;
    std::array<std::uint8_t, 64> key_hash;
};

// Null when the key is not exactly 1952 bytes; every key of that length is a valid key.
std::unique_ptr<MlDsa65PreparedKey> mldsa65_prepare_key(
    ByteSpan public_key, mldsa65::Path path = mldsa65::fastest_path());

// Every function below takes the arithmetic path to run on (see mldsa65_poly.hpp); all
// paths give the same answers, and the prepared key is the same whichever prepared it.

// Whether `signature` is a valid signature of `message` under the prepared key. A
// signature of any length other than 3309 bytes is not. Throws only on allocation failure.
bool mldsa65_verify(const MlDsa65PreparedKey& key, ByteSpan message, ByteSpan signature,
                    mldsa65::Path path = mldsa65::fastest_path());

// The check after the message is hashed: whether `signature` holds for the 64-byte
// message representative mu = SHAKE256(tr || M'). For the known-answer vectors, which give
// mu or use contexts; our own signatures go through the functions above.
bool mldsa65_verify_mu(const MlDsa65PreparedKey& key, std::span<const std::uint8_t, 64> mu,
                       ByteSpan signature, mldsa65::Path path = mldsa65::fastest_path());

// The same for a key in its encoded form; a key of the wrong length fails.
bool mldsa65_verify(ByteSpan public_key, ByteSpan message, ByteSpan signature,
                    mldsa65::Path path = mldsa65::fastest_path());

}  // namespace vorn
