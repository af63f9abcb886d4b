// Edits of one valid (key, message, signature) triple: our ML-DSA-65 verifier on every path
// must give OpenSSL's answer, or the harness aborts. The input is a header byte and then
// edits of three bytes each. Header bits 0-1 change the signature's length (1: one byte
// shorter, 2: one longer), bits 2-3 the key's the same way, bit 4 verifies the signature
// under another key. Each edit (offset high, offset low, value) sets one byte of the key,
// signature and message laid end to end, the offset taken modulo their total length.
// Deterministic signing keeps the triple, and so every replayed input, the same.
#include <openssl/core_names.h>

#include <cstdlib>

#include "core/mldsa.hpp"
#include "core/mldsa65_verify.hpp"
#include "core/openssl_types.hpp"
#include "wallet/wallet_key.hpp"

namespace {

using vorn::Bytes;

struct Triple {
    Bytes key, other_key, message, signature;
};

Bytes deterministic_signature(const vorn::WalletKey& key, vorn::ByteSpan message) {
    const int deterministic = 1;
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_int(OSSL_SIGNATURE_PARAM_DETERMINISTIC,
                                                          const_cast<int*>(&deterministic)),
                                 OSSL_PARAM_construct_end()};
    vorn::EvpMdCtxPtr context(EVP_MD_CTX_new());
    Bytes signature(vorn::kMlDsaSignatureBytes);
    std::size_t length = signature.size();
    if (!context ||
        EVP_DigestSignInit_ex(context.get(), nullptr, nullptr, nullptr, nullptr, key.get(),
                              params) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) !=
            1)
        std::abort();
    return signature;
}

const Triple& base() {
    static const Triple triple = [] {
        const vorn::WalletKey key = vorn::wallet_key_from_seed(Bytes(vorn::kWalletSeedBytes, 0x24));
        const vorn::WalletKey other =
            vorn::wallet_key_from_seed(Bytes(vorn::kWalletSeedBytes, 0x42));
        Triple t{
            vorn::wallet_public_key(key), vorn::wallet_public_key(other), Bytes(100, 0x5a), {}};
        t.signature = deterministic_signature(key, t.message);
        if (!vorn::mldsa_verify(t.key, t.message, t.signature)) std::abort();
        return t;
    }();
    return triple;
}

void resize(Bytes& bytes, unsigned change) {
    if (change == 1) bytes.pop_back();
    if (change == 2) bytes.push_back(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Triple& triple = base();
    Bytes key = triple.key, message = triple.message, signature = triple.signature;
    const std::uint8_t header = size > 0 ? data[0] : 0;
    const std::size_t total = key.size() + signature.size() + message.size();
    for (std::size_t at = 1; at + 3 <= size; at += 3) {
        std::size_t offset = (std::size_t{data[at]} << 8 | data[at + 1]) % total;
        Bytes* part = &key;
        if (offset >= key.size()) {
            offset -= key.size();
            part = &signature;
            if (offset >= signature.size()) {
                offset -= signature.size();
                part = &message;
            }
        }
        (*part)[offset] = data[at + 2];
    }
    resize(signature, header & 3);
    resize(key, (header >> 2) & 3);
    if (header & 0x10) key = triple.other_key;

    const bool openssl = vorn::mldsa_verify(key, message, signature);
    for (vorn::mldsa65::Path path : vorn::mldsa65::kAllPaths) {
        if (vorn::mldsa65::path_available(path) &&
            vorn::mldsa65_verify(key, message, signature, path) != openssl)
            std::abort();
    }
    return 0;
}
