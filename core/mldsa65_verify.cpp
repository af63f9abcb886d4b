#include "core/mldsa65_verify.hpp"

#include <algorithm>

#include "core/mldsa.hpp"
#include "core/mldsa65_parts.hpp"
#include "core/shake.hpp"

namespace vorn {

namespace {

using mldsa65::kDroppedBits;
using mldsa65::kN;
using mldsa65::kSeedBytes;
using mldsa65::kW1PolyBytes;
using mldsa65::kZPolyBytes;
using mldsa65::Poly;

constexpr std::size_t kT1PolyBytes = 320;    // 256 coefficients of 10 bits
constexpr std::size_t kChallengeBytes = 48;  // c~, lambda / 4
constexpr std::size_t kMaxHints = 55;        // omega
constexpr std::size_t kHintOffset = kChallengeBytes + kMlDsa65Columns * kZPolyBytes;

static_assert(kSeedBytes + kMlDsa65Rows * kT1PolyBytes == kMlDsaPublicKeyBytes);
static_assert(kHintOffset + kMaxHints + kMlDsa65Rows == kMlDsaSignatureBytes);

struct DecodedSignature {
    // z (reduced mod q) and after it the challenge: transformed together in one batch.
    std::array<Poly, kMlDsa65Columns + 1> transformed;
    Poly& challenge() { return transformed[kMlDsa65Columns]; }
    std::array<std::array<bool, kN>, kMlDsa65Rows> hints{};
};

// z, when every coefficient is below gamma1 - beta in absolute value; the rest of the
// signature is read by decode_hints.
bool decode_response(const std::uint8_t* packed, DecodedSignature& out, mldsa65::Path path) {
    for (std::size_t column = 0; column < kMlDsa65Columns; ++column) {
        if (!mldsa65::decode_response_column(path, packed + column * kZPolyBytes,
                                             out.transformed[column]))
            return false;
    }
    return true;
}

// The hint positions: omega index bytes then one running count per row. Exactly one
// encoding exists for each hint vector: counts never decrease nor pass omega, indices rise
// strictly within a row, and unused index bytes are zero.
bool decode_hints(const std::uint8_t* packed, DecodedSignature& out) {
    std::size_t index = 0;
    for (std::size_t row = 0; row < kMlDsa65Rows; ++row) {
        const std::size_t end = packed[kMaxHints + row];
        if (end < index || end > kMaxHints) return false;
        for (const std::size_t first = index; index < end; ++index) {
            if (index > first && packed[index - 1] >= packed[index]) return false;
            out.hints[row][packed[index]] = true;
        }
    }
    return std::all_of(packed + index, packed + kMaxHints, [](std::uint8_t b) { return b == 0; });
}

}  // namespace

std::unique_ptr<MlDsa65PreparedKey> mldsa65_prepare_key(ByteSpan public_key, mldsa65::Path path) {
    if (public_key.size() != kMlDsaPublicKeyBytes) return nullptr;
    // Every byte is written below; zeroing the 36 KB first would only cost time.
    auto key = std::make_unique_for_overwrite<MlDsa65PreparedKey>();
    static_assert(sizeof(key->matrix) == kMlDsa65Rows * kMlDsa65Columns * sizeof(Poly));
    mldsa65::expand_key(path, public_key.first<kSeedBytes>(), kMlDsa65Rows, kMlDsa65Columns,
                        key->matrix[0].data(), public_key, key->key_hash);
    for (std::size_t row = 0; row < kMlDsa65Rows; ++row) {
        mldsa65::unpack_poly(public_key.data() + kSeedBytes + row * kT1PolyBytes, 10, key->t1[row]);
        for (std::uint32_t& coefficient : key->t1[row]) coefficient <<= kDroppedBits;
    }
    mldsa65::ntt(path, key->t1.data(), kMlDsa65Rows);
    return key;
}

bool mldsa65_verify(const MlDsa65PreparedKey& key, ByteSpan message, ByteSpan signature,
                    mldsa65::Path path) {
    if (signature.size() != kMlDsaSignatureBytes) return false;
    // mu = H(tr || M') with M' = 0 || |ctx| = 0 || M: pure signing, empty context.
    std::uint8_t mu[64];
    Shake message_hash(Shake::kShake256Rate);
    message_hash.absorb(key.key_hash);
    const std::uint8_t framing[2] = {0, 0};
    message_hash.absorb(framing);
    message_hash.absorb(message);
    message_hash.squeeze(mu);
    return mldsa65_verify_mu(key, mu, signature, path);
}

bool mldsa65_verify_mu(const MlDsa65PreparedKey& key, std::span<const std::uint8_t, 64> mu,
                       ByteSpan signature, mldsa65::Path path) {
    if (signature.size() != kMlDsaSignatureBytes) return false;
    // The hints start cleared; the rest is written before it is read.
    auto decoded = std::make_unique_for_overwrite<DecodedSignature>();
    if (!decode_response(signature.data() + kChallengeBytes, *decoded, path) ||
        !decode_hints(signature.data() + kHintOffset, *decoded))
        return false;

    const ByteSpan challenge_seed = signature.first(kChallengeBytes);
    decoded->challenge() = mldsa65::sample_challenge(challenge_seed);
    mldsa65::ntt(path, decoded->transformed.data(), decoded->transformed.size());

    std::array<Poly, kMlDsa65Rows> w;
    for (std::size_t row = 0; row < kMlDsa65Rows; ++row) {
        mldsa65::row_product_minus(path, w[row], key.matrix[row].data(),
                                   decoded->transformed.data(), kMlDsa65Columns,
                                   decoded->challenge(), key.t1[row]);
    }
    mldsa65::inverse_ntt(path, w.data(), w.size());

    Shake commitment_hash(Shake::kShake256Rate);
    commitment_hash.absorb(mu);
    for (std::size_t row = 0; row < kMlDsa65Rows; ++row) {
        std::array<std::uint8_t, kW1PolyBytes> packed;
        mldsa65::use_hints(path, w[row], decoded->hints[row], packed);
        commitment_hash.absorb(packed);
    }
    std::uint8_t expected[kChallengeBytes];
    commitment_hash.squeeze(expected);
    return std::equal(expected, expected + kChallengeBytes, challenge_seed.begin());
}

bool mldsa65_verify(ByteSpan public_key, ByteSpan message, ByteSpan signature, mldsa65::Path path) {
    if (signature.size() != kMlDsaSignatureBytes) return false;
    const std::unique_ptr<MlDsa65PreparedKey> key = mldsa65_prepare_key(public_key, path);
    return key && mldsa65_verify(*key, message, signature, path);
}

}  // namespace vorn
