#pragma once

// A signer of our own that can put a chosen value into one coefficient of z, including
// values an honest signer rejects (at or past gamma1 - beta), while everything else about
// the signature is as the standard makes it. It shows that a bound is enforced exactly
// where it is: without it, such a signature would verify.

#include <cstddef>
#include <cstdint>
#include <random>

#include "core/bytes.hpp"

namespace vorn::test {

// Signs `message` (pure, empty context) under the encoded secret and public key with
// z[position] (column * 256 + n) equal to `value`. Retries with fresh randomness until the
// value lands and every other check of signing passes; `value` must be encodable, in
// [-(2^19 - 1), 2^19].
Bytes sign_with_response(const Bytes& secret_key, const Bytes& public_key, ByteSpan message,
                         std::size_t position, std::int32_t value, std::mt19937_64& random);

}  // namespace vorn::test
