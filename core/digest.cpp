/*
 * Computes SHA3 digests through OpenSSL, in one call over a whole buffer or through a context fed
 * in parts, and turns a reported failure into Invalid.
 */
#include "core/digest.hpp"

#include <openssl/evp.h>

#include "core/errors.hpp"

namespace vorn {

namespace {
template <std::size_t N>
std::array<std::uint8_t, N> one_shot(ByteSpan input, const EVP_MD* md, const char* failure) {
    std::array<std::uint8_t, N> out{};
    unsigned int length = 0;
    int ok = EVP_Digest(input.data(), input.size(), out.data(), &length, md, nullptr);
    // The length check keeps a digest shorter than N from passing with trailing zeros.
    require(ok == 1 && length == N, failure);
    return out;
}
}  // namespace

Hash512 sha3_512(ByteSpan input) {
    return one_shot<64>(input, EVP_sha3_512(), "SHA3-512 failure");
}

// Also runs when the constructor throws after allocating, since the member is already built by
// then.
void Sha3_512::Free::operator()(EVP_MD_CTX* context) const {
    EVP_MD_CTX_free(context);
}

Sha3_512::Sha3_512() : context_(EVP_MD_CTX_new()) {
    // The null test comes first, so a failed allocation throws before the context is used.
    require(context_ && EVP_DigestInit_ex(context_.get(), EVP_sha3_512(), nullptr) == 1,
            "SHA3-512 failure");
}

void Sha3_512::update(ByteSpan part) {
    require(EVP_DigestUpdate(context_.get(), part.data(), part.size()) == 1, "SHA3-512 failure");
}

Hash512 Sha3_512::finish() {
    Hash512 digest;
    unsigned int length = 0;
    require(EVP_DigestFinal_ex(context_.get(), digest.data(), &length) == 1 && length == 64,
            "SHA3-512 failure");
    return digest;
}

std::array<std::uint8_t, 32> sha3_256(ByteSpan input) {
    return one_shot<32>(input, EVP_sha3_256(), "SHA3-256 failure");
}

}  // namespace vorn
