/*
 * Generates an ML-DSA-65 key pair through OpenSSL and exports its encoded keys and signatures. The
 * constructor exports the public key once and keeps it, while the secret key and signatures are
 * made from the held key object on each call. An OpenSSL failure or an unexpected length throws,
 * so a test never goes on with a partly filled buffer.
 */
#include "tests/support/mldsa_test_key.hpp"

#include <stdexcept>

#include <openssl/core_names.h>

#include "core/mldsa.hpp"

namespace vorn::test {

namespace {
// rho, K and tr take 32 + 32 + 64 bytes, s1 and s2 (5 + 6) * 128, and t0 6 * 416: 4032 in all.
constexpr std::size_t kMlDsaSecretKeyBytes = 4032;
}  // namespace

MlDsaTestKey::MlDsaTestKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, kMlDsaAlgorithm)) {
    if (!key_) throw std::runtime_error("ML-DSA-65 key generation failed");
    public_key_.resize(kMlDsaPublicKeyBytes);
    std::size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_PUB_KEY, public_key_.data(),
                                        public_key_.size(), &length) != 1 ||
        length != kMlDsaPublicKeyBytes)
        throw std::runtime_error("ML-DSA-65 public key export failed");
}

Bytes MlDsaTestKey::secret_key() const {
    Bytes encoded(kMlDsaSecretKeyBytes);
    std::size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_PRIV_KEY, encoded.data(),
                                        encoded.size(), &length) != 1 ||
        length != kMlDsaSecretKeyBytes)
        throw std::runtime_error("ML-DSA-65 secret key export failed");
    return encoded;
}

Bytes MlDsaTestKey::sign(ByteSpan message) const {
    EvpMdCtxPtr context(EVP_MD_CTX_new());
    Bytes signature(kMlDsaSignatureBytes);
    // Goes in as the room in the buffer and comes back as the bytes written.
    std::size_t length = signature.size();
    if (!context ||
        EVP_DigestSignInit_ex(context.get(), nullptr, nullptr, nullptr, nullptr, key_.get(),
                              nullptr) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) !=
            1 ||
        length != kMlDsaSignatureBytes)
        throw std::runtime_error("ML-DSA-65 signing failed");
    return signature;
}

}  // namespace vorn::test
