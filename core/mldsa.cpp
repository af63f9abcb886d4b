/*
 * Checks signatures through OpenSSL's EVP interface: the raw public key becomes an EVP_PKEY, which
 * then drives a one-shot verification, with key and contexts built anew for each call.
 */
#include "core/mldsa.hpp"

#include <openssl/core_names.h>

#include "core/openssl_types.hpp"

namespace vorn {

// Creating a context by name fails when no loaded provider offers the algorithm, so a non-null
// result is the answer.
bool mldsa_available() {
    EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, kMlDsaAlgorithm, nullptr));
    return context != nullptr;
}

namespace {
EvpPkeyPtr import_public_key(ByteSpan public_key) {
    EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, kMlDsaAlgorithm, nullptr));
    if (!context || EVP_PKEY_fromdata_init(context.get()) != 1) return nullptr;

    OsslParamBldPtr builder(OSSL_PARAM_BLD_new());
    if (!builder || OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY,
                                                     public_key.data(), public_key.size()) != 1)
        return nullptr;
    // The builder holds only a pointer to the key bytes until this call copies them, so public_key
    // must stay valid up to here.
    OsslParamPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
    if (!params) return nullptr;

    EVP_PKEY* key = nullptr;
    // Starting from null makes OpenSSL allocate the key; freeing a null key on failure does
    // nothing.
    if (EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return EvpPkeyPtr(key);
}
}  // namespace

bool mldsa_verify(ByteSpan public_key, ByteSpan message, ByteSpan signature) {
    if (signature.size() != kMlDsaSignatureBytes || public_key.size() != kMlDsaPublicKeyBytes)
        return false;
    try {
        EvpPkeyPtr key = import_public_key(public_key);
        if (!key) return false;
        EvpMdCtxPtr digest_context(EVP_MD_CTX_new());
        if (!digest_context || EVP_DigestVerifyInit_ex(digest_context.get(), nullptr, nullptr,
                                                       nullptr, nullptr, key.get(), nullptr) != 1)
            return false;
        // Errors can come back negative, which would convert to true, hence the comparison with 1.
        return EVP_DigestVerify(digest_context.get(), signature.data(), signature.size(),
                                message.data(), message.size()) == 1;
    } catch (...) {
        // Only allocation can throw here; verification reports every failure as false.
        return false;
    }
}

}  // namespace vorn
