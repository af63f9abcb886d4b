/*
 * Wraps OpenSSL's EVP interface to make, restore and use an ML-DSA-65 key pair. A key comes either
 * from fresh generation or from a stored seed, and both paths return an owning handle that the
 * export, id and signing functions only borrow. No state is shared between calls, since each
 * builds its own context. OpenSSL results go through require with a short message naming the step
 * that failed.
 */
#include "wallet/wallet_key.hpp"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include "core/errors.hpp"
#include "core/mldsa.hpp"
#include "core/transaction.hpp"

namespace vorn {

WalletKey generate_wallet_key() {
    // Checked before the context is fetched, so a missing algorithm gets its own message instead
    // of "keygen initialization".
    require(mldsa_available(), "ML-DSA-65 provider required; rebuild with pinned OpenSSL");
    EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, kMlDsaAlgorithm, nullptr));
    require(context && EVP_PKEY_keygen_init(context.get()) == 1, "keygen initialization");
    EVP_PKEY* key = nullptr;
    int generated = EVP_PKEY_generate(context.get(), &key);
    // Ownership is taken before the result is checked, so a key is already held if either require
    // fails.
    WalletKey owned(key);
    require(generated == 1, "ML-DSA keygen failure");
    require(owned != nullptr, "ML-DSA-65 key unavailable");
    return owned;
}

WalletKey wallet_key_from_seed(ByteSpan seed) {
    EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, kMlDsaAlgorithm, nullptr));
    require(context && EVP_PKEY_fromdata_init(context.get()) == 1, "key import init");
    // The parameter points at the caller's buffer: a copy made by a parameter builder would
    // be released without being wiped.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_ML_DSA_SEED,
                                          const_cast<std::uint8_t*>(seed.data()), seed.size()),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY* key = nullptr;
    // params still refers to the seed's memory here, so the caller's buffer must stay alive until
    // this call returns.
    int imported = EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_KEYPAIR, params);
    WalletKey owned(key);
    require(imported == 1, "seed recovery failure");
    require(owned != nullptr, "ML-DSA-65 key unavailable");
    return owned;
}

Bytes wallet_public_key(const WalletKey& key) {
    Bytes public_key(kMlDsaPublicKeyBytes);
    std::size_t length = 0;
    // Success alone is not enough: a shorter value would leave trailing zero bytes in the buffer,
    // so the length must match too.
    require(EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, public_key.data(),
                                            public_key.size(), &length) == 1 &&
                length == kMlDsaPublicKeyBytes,
            "public key export");
    return public_key;
}

KeyId wallet_key_id(const WalletKey& key) {
    return key_id(wallet_public_key(key));
}

Bytes sign_with_wallet_key(const WalletKey& key, ByteSpan message) {
    EvpMdCtxPtr context(EVP_MD_CTX_new());
    // No digest is named because pure ML-DSA takes the message itself and hashes internally.
    require(context && EVP_DigestSignInit_ex(context.get(), nullptr, nullptr, nullptr, nullptr,
                                             key.get(), nullptr) == 1,
            "ML-DSA signing init");
    Bytes signature(kMlDsaSignatureBytes);
    // Goes in as the buffer's capacity and comes back as the number of bytes written.
    std::size_t length = signature.size();
    require(EVP_DigestSign(context.get(), signature.data(), &length, message.data(),
                           message.size()) == 1 &&
                length == kMlDsaSignatureBytes,
            "ML-DSA signing failure");
    return signature;
}

}  // namespace vorn
