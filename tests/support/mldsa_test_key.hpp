#pragma once

#include "core/bytes.hpp"
#include "core/openssl_types.hpp"

namespace vorn::test {

// A fresh ML-DSA-65 key pair from OpenSSL, for tests that need real signatures.
class MlDsaTestKey {
public:
    MlDsaTestKey();

    const Bytes& public_key() const { return public_key_; }
    // Pure ML-DSA-65 over the message, randomised, empty context: what the wallet signs.
    Bytes sign(ByteSpan message) const;
    // The encoded secret key (rho, K, tr, s1, s2, t0), for a signer of our own that makes
    // signatures OpenSSL's signer never would.
    Bytes secret_key() const;

private:
    EvpPkeyPtr key_;
    Bytes public_key_;
};

}  // namespace vorn::test
