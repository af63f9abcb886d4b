#include "wallet/wallet_key.hpp"

#include <openssl/core_names.h>

#include "core/errors.hpp"
#include "core/mldsa.hpp"

namespace vorn {

WalletKey generate_wallet_key() {
    require(mldsa_available(), "ML-DSA-65 provider required; rebuild with pinned OpenSSL");
    EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, kMlDsaAlgorithm, nullptr));
    require(context && EVP_PKEY_keygen_init(context.get()) == 1, "keygen initialization");
    EVP_PKEY* key = nullptr;
    int generated = EVP_PKEY_generate(context.get(), &key);
    WalletKey owned(key);
    require(generated == 1, "ML-DSA keygen failure");
    require(owned != nullptr, "ML-DSA-65 key unavailable");
    return owned;
}

WalletKey wallet_key_from_seed(ByteSpan seed) {
    EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, kMlDsaAlgorithm, nullptr));
    require(context && EVP_PKEY_fromdata_init(context.get()) == 1, "key import init");
    OsslParamBldPtr builder(OSSL_PARAM_BLD_new());
    require(builder && OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_ML_DSA_SEED,
                                                        seed.data(), seed.size()) == 1,
            "seed recovery failure");
    OsslParamPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
    require(params != nullptr, "seed recovery failure");
    EVP_PKEY* key = nullptr;
    int imported = EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_KEYPAIR, params.get());
    WalletKey owned(key);
    require(imported == 1, "seed recovery failure");
    require(owned != nullptr, "ML-DSA-65 key unavailable");
    return owned;
}

Bytes wallet_public_key(const WalletKey& key) {
    Bytes public_key(kMlDsaPublicKeyBytes);
    std::size_t length = 0;
    require(EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, public_key.data(),
                                            public_key.size(), &length) == 1 &&
                length == kMlDsaPublicKeyBytes,
            "public key export");
    return public_key;
}

Bytes sign_with_wallet_key(const WalletKey& key, ByteSpan message) {
    EvpMdCtxPtr context(EVP_MD_CTX_new());
    require(context && EVP_DigestSignInit_ex(context.get(), nullptr, nullptr, nullptr, nullptr,
                                             key.get(), nullptr) == 1,
            "ML-DSA signing init");
    Bytes signature(kMlDsaSignatureBytes);
    std::size_t length = signature.size();
    require(EVP_DigestSign(context.get(), signature.data(), &length, message.data(),
                           message.size()) == 1 &&
                length == kMlDsaSignatureBytes,
            "ML-DSA signing failure");
    return signature;
}

}  // namespace vorn
