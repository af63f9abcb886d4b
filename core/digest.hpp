#pragma once

#include <openssl/types.h>

#include <memory>
#include <string_view>

#include "core/bytes.hpp"

namespace vorn {

// Domain tags: every identity is a digest over one of these followed directly by its
// payload, with no separator or length, so identities of different kinds never collide.
inline constexpr std::string_view kPowTag = "VORN/pow/1";
inline constexpr std::string_view kTxTag = "VORN/tx/1";
inline constexpr std::string_view kKeyTag = "VORN/key/1";
inline constexpr std::string_view kSigTag = "VORN/sig/1";
inline constexpr std::string_view kEmptyTag = "VORN/empty/1";
inline constexpr std::string_view kNodeTag = "VORN/node/1";

Hash512 sha3_512(ByteSpan input);

// SHA3-512 over bytes that come in parts. Throws Invalid("SHA3-512 failure") when OpenSSL
// fails, which only a failed allocation makes it do.
class Sha3_512 {
public:
    Sha3_512();
    void update(ByteSpan part);
    // The digest of every part so far; the hash takes no more parts after it.
    Hash512 finish();

private:
    struct Free {
        void operator()(EVP_MD_CTX* context) const;
    };
    std::unique_ptr<EVP_MD_CTX, Free> context_;
};

std::array<std::uint8_t, 32> sha3_256(ByteSpan input);

}  // namespace vorn
