/*
 * Hashes one header under many nonces and reports the lowest in a batch that meets its target. The
 * constructor absorbs the unchanging blocks into absorbed_ and keeps the padded last block, with a
 * zero nonce, in last_block_. search copies that block for each nonce, fills the nonce in and
 * finishes the whole batch from the shared state. Neither field changes after construction, so
 * batches may come in any order.
 */
#include "core/pow_search.hpp"

#include <algorithm>
#include <cstring>

#include "core/byte_writer.hpp"
#include "core/digest.hpp"
#include "core/encoding_limits.hpp"
#include "core/errors.hpp"
#include "core/little_endian.hpp"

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

// A value without a case of its own runs on the scalar path, though pow_engine_name calls it
// unknown.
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

}  // namespace

std::string_view pow_engine_name(PowEngine engine) {
    switch (engine) {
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
    return keccak_path_available(keccak_path_of(engine));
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

// The network is tested first because pow_limit throws on an unknown one. A target that fails this
// test makes every search come back empty.
PowSearcher::PowSearcher(const Header& header, PowEngine engine)
    : engine_(engine),
      width_(keccak_path_width(keccak_path_of(engine))),
      valid_target_(is_known_network(header.network) && !is_zero(header.target) &&
                    header.target <= pow_limit(header.network)),
      target_(header.target) {
    require(pow_engine_available(engine), "proof-of-work engine unavailable");
    ByteWriter writer(kMaxEncodingBytes);
    writer.put_bytes(as_bytes(kPowTag));
    Header zero_nonce = header;
    // The nonce bytes must be zero here, since search ORs each nonce in and leftover bits would
    // corrupt it.
    zero_nonce.nonce = 0;
    writer.put_bytes(encode_header(zero_nonce));
    Bytes message = std::move(writer).take();
    // The last block with a zero nonce; each attempt ORs its nonce into lanes 1 and 2.
    static_assert(kNonceOffsetInTail == 10, "the nonce starts 2 bytes into lane 1");
    std::uint8_t block[kSha3_512RateBytes] = {};
    std::memcpy(block, message.data() + kPrefixBytes, kTailBytes);
    block[kTailBytes] = kSha3PaddingStart;
    block[kSha3_512RateBytes - 1] |= kSha3PaddingEnd;
    for (std::size_t lane = 0; lane < kSha3_512RateLanes; ++lane) {
        last_block_[lane] = load_le64(block + 8 * lane);
    }
    // The sponge state depends on order, so the prefix blocks go in first to last. The index hides
    // the array of the same name above.
    for (std::size_t block = 0; block < 3; ++block) {
        sha3_512_absorb_block(absorbed_,
                              std::span<const std::uint8_t, kSha3_512RateBytes>(
                                  message.data() + block * kSha3_512RateBytes, kSha3_512RateBytes));
    }
}

std::optional<std::uint64_t> PowSearcher::search(std::uint64_t first, std::size_t count) {
    require(count >= 1 && count <= width_, "proof-of-work batch size");
    Sha3_512Block blocks[kMaxKeccakPathWidth];
    Hash512 digests[kMaxKeccakPathWidth];
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t nonce = first + i;
        std::copy(std::begin(last_block_), std::end(last_block_), std::begin(blocks[i]));
        // The nonce covers bytes 10 to 17, so its low 48 bits fill the top of lane 1 and its high
        // 16 bits the bottom of lane 2. Nonce 0x0102030405060708 puts 0x0304050607080000 in lane 1
        // and 0x0102 in lane 2, leaving the padding byte at 18 untouched.
        blocks[i][1] |= nonce << 16;
        blocks[i][2] |= nonce >> 48;
    }
    sha3_512_finish(keccak_path_of(engine_), absorbed_, blocks, count, digests);
    // The whole batch is already hashed; scanning in nonce order makes the lowest match win.
    for (std::size_t i = 0; i < count; ++i) {
        if (meets(digests[i])) return first + i;
    }
    return std::nullopt;
}

}  // namespace vorn
