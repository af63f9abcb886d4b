#include "core/pow_search.hpp"

#include <algorithm>
#include <cstring>

#include "core/byte_writer.hpp"
#include "core/digest.hpp"
#include "core/encoding_limits.hpp"
#include "core/errors.hpp"

namespace vorn {

namespace {

// "VORN/pow/1" and the 224-byte header make 234 bytes: three full rate blocks, then 18
// bytes whose last eight are the nonce.
constexpr std::size_t kPrefixBytes = 3 * kSha3_512RateBytes;
constexpr std::size_t kTailBytes = 18;
constexpr std::size_t kNonceOffsetInTail = 10;
// SHA3's domain bits and the first and last padding bits.
constexpr std::uint8_t kSha3PaddingStart = 0x06;
constexpr std::uint8_t kSha3PaddingEnd = 0x80;

bool is_zero(const Hash512& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

KeccakPath keccak_path_of(PowEngine engine) {
    switch (engine) {
        case PowEngine::keccak_avx2:
            return KeccakPath::avx2;
        case PowEngine::keccak_avx512:
            return KeccakPath::avx512;
        default:
            return KeccakPath::scalar;
    }
}

std::uint64_t load_le64(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

}  // namespace

std::string_view pow_engine_name(PowEngine engine) {
    switch (engine) {
        case PowEngine::openssl_prefix:
            return "openssl-prefix";
        case PowEngine::keccak_scalar:
            return "keccak-scalar";
        case PowEngine::keccak_avx2:
            return "keccak-avx2x4";
        case PowEngine::keccak_avx512:
            return "keccak-avx512x8";
    }
    return "unknown";
}

bool pow_engine_available(PowEngine engine) {
    return engine == PowEngine::openssl_prefix || keccak_path_available(keccak_path_of(engine));
}

PowEngine fastest_pow_engine() {
    switch (fastest_keccak_path()) {
        case KeccakPath::avx512:
            return PowEngine::keccak_avx512;
        case KeccakPath::avx2:
            return PowEngine::keccak_avx2;
        case KeccakPath::scalar:
            break;
    }
    return PowEngine::keccak_scalar;
}

PowSearcher::PowSearcher(const Header& header, PowEngine engine)
    : engine_(engine),
      width_(engine == PowEngine::openssl_prefix ? 1 : keccak_path_width(keccak_path_of(engine))),
      valid_target_(is_known_network(header.network) && !is_zero(header.target) &&
                    header.target <= pow_limit(header.network)),
      target_(header.target) {
    require(pow_engine_available(engine), "proof-of-work engine unavailable");
    ByteWriter writer(kMaxEncodingBytes);
    writer.put_bytes(as_bytes(kPowTag));
    Header zero_nonce = header;
    zero_nonce.nonce = 0;
    writer.put_bytes(encode_header(zero_nonce));
    Bytes message = std::move(writer).take();
    std::copy(message.begin() + kPrefixBytes, message.end(), tail_.begin());

    if (engine == PowEngine::openssl_prefix) {
        prefix_.reset(EVP_MD_CTX_new());
        attempt_.reset(EVP_MD_CTX_new());
        require(prefix_ && attempt_ &&
                    EVP_DigestInit_ex(prefix_.get(), EVP_sha3_512(), nullptr) == 1 &&
                    EVP_DigestUpdate(prefix_.get(), message.data(), kPrefixBytes) == 1,
                "SHA3-512 failure");
        return;
    }
    // The last block with a zero nonce; each attempt ORs its nonce into lanes 1 and 2.
    static_assert(kNonceOffsetInTail == 10, "the nonce starts 2 bytes into lane 1");
    std::uint8_t block[kSha3_512RateBytes] = {};
    std::memcpy(block, tail_.data(), kTailBytes);
    block[kTailBytes] = kSha3PaddingStart;
    block[kSha3_512RateBytes - 1] |= kSha3PaddingEnd;
    for (std::size_t lane = 0; lane < kSha3_512RateLanes; ++lane) {
        last_block_[lane] = load_le64(block + 8 * lane);
    }
    for (std::size_t block = 0; block < 3; ++block) {
        sha3_512_absorb_block(absorbed_,
                              std::span<const std::uint8_t, kSha3_512RateBytes>(
                                  message.data() + block * kSha3_512RateBytes, kSha3_512RateBytes));
    }
}

std::optional<std::uint64_t> PowSearcher::search(std::uint64_t first, std::size_t count) {
    require(count >= 1 && count <= width_, "proof-of-work batch size");
    if (engine_ == PowEngine::openssl_prefix) return search_openssl(first, count);

    Sha3_512Block blocks[kMaxKeccakPathWidth];
    Hash512 digests[kMaxKeccakPathWidth];
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t nonce = first + i;
        std::copy(std::begin(last_block_), std::end(last_block_), std::begin(blocks[i]));
        blocks[i][1] |= nonce << 16;
        blocks[i][2] |= nonce >> 48;
    }
    sha3_512_finish(keccak_path_of(engine_), absorbed_, blocks, count, digests);
    for (std::size_t i = 0; i < count; ++i) {
        if (meets(digests[i])) return first + i;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> PowSearcher::search_openssl(std::uint64_t first, std::size_t count) {
    std::uint8_t tail[kTailBytes];
    std::memcpy(tail, tail_.data(), kTailBytes);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t nonce = first + i;
        for (std::size_t byte = 0; byte < 8; ++byte) {
            tail[kNonceOffsetInTail + byte] = static_cast<std::uint8_t>(nonce >> (8 * byte));
        }
        Hash512 id;
        unsigned int length = 0;
        require(EVP_MD_CTX_copy_ex(attempt_.get(), prefix_.get()) == 1 &&
                    EVP_DigestUpdate(attempt_.get(), tail, kTailBytes) == 1 &&
                    EVP_DigestFinal_ex(attempt_.get(), id.data(), &length) == 1 && length == 64,
                "SHA3-512 failure");
        if (meets(id)) return nonce;
    }
    return std::nullopt;
}

}  // namespace vorn
