#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/header.hpp"
#include "core/openssl_types.hpp"

namespace vorn {

// The proof-of-work search with OpenSSL's SHA3-512 continued from a context that has already
// absorbed the three rate blocks before the nonce's: the yardstick our own Keccak engines
// (core/pow_search.hpp) are measured against. One nonce a call.
class OpenSslPrefixSearcher {
public:
    // Throws "SHA3-512 failure" when OpenSSL cannot set up its digest.
    explicit OpenSslPrefixSearcher(const Header& header);

    std::size_t width() const { return 1; }

    // Tests the nonces first .. first + count - 1 and returns the lowest that meets the
    // header's target, exactly as check_proof_of_work decides.
    std::optional<std::uint64_t> search(std::uint64_t first, std::size_t count);

private:
    Header header_;
    Bytes tail_;
    EvpMdCtxPtr prefix_;
    EvpMdCtxPtr attempt_;
};

}  // namespace vorn
