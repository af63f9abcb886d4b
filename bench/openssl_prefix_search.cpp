/*
 * Searches nonces with OpenSSL's SHA3-512 while hashing the part that no nonce changes only once.
 * The constructor absorbs that prefix into one context and keeps the rest of the message as a
 * tail; each attempt in the search copies the context and finishes it over the tail. Attempts
 * overwrite the tail and the second context, so one searcher must not run two searches at once.
 */
#include "bench/openssl_prefix_search.hpp"

#include "core/byte_writer.hpp"
#include "core/digest.hpp"
#include "core/encoding_limits.hpp"
#include "core/errors.hpp"
#include "core/keccak.hpp"
#include "core/network.hpp"

namespace vorn {

namespace {

// "VORN/pow/1" and the header: three whole rate blocks, then a tail that ends in the nonce.
constexpr std::size_t kPrefixBytes = 3 * kSha3_512RateBytes;
constexpr std::size_t kNonceBytes = 8;

}  // namespace

OpenSslPrefixSearcher::OpenSslPrefixSearcher(const Header& header)
    : header_(header), prefix_(EVP_MD_CTX_new()), attempt_(EVP_MD_CTX_new()) {
    ByteWriter writer(kMaxEncodingBytes);
    writer.put_bytes(as_bytes(kPowTag));
    writer.put_bytes(encode_header(header));
    Bytes message = std::move(writer).take();
    tail_.assign(message.begin() + kPrefixBytes, message.end());
    require(prefix_ && attempt_ && EVP_DigestInit_ex(prefix_.get(), EVP_sha3_512(), nullptr) == 1 &&
                EVP_DigestUpdate(prefix_.get(), message.data(), kPrefixBytes) == 1,
            "SHA3-512 failure");
}

std::optional<std::uint64_t> OpenSslPrefixSearcher::search(std::uint64_t first, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t nonce = first + i;
        // The nonce goes in lowest byte first: 0x0102 ends the tail as 02 01 and six zero bytes.
        for (std::size_t byte = 0; byte < kNonceBytes; ++byte) {
            tail_[tail_.size() - kNonceBytes + byte] = std::uint8_t(nonce >> (8 * byte));
        }
        Hash512 id;
        unsigned int length = 0;
        // Finalizing uses a context up, so the absorbed prefix is copied for each attempt and
        // itself never finalized.
        require(EVP_MD_CTX_copy_ex(attempt_.get(), prefix_.get()) == 1 &&
                    EVP_DigestUpdate(attempt_.get(), tail_.data(), tail_.size()) == 1 &&
                    EVP_DigestFinal_ex(attempt_.get(), id.data(), &length) == 1 && length == 64,
                "SHA3-512 failure");
        // The network and target limits don't depend on the nonce, so a header that fails them
        // costs all count hashes and yields nullopt.
        if (is_known_network(header_.network) && meets_target(id, header_.target) &&
            header_.target <= pow_limit(header_.network) && header_.target != Hash512{}) {
            return nonce;
        }
    }
    return std::nullopt;
}

}  // namespace vorn
