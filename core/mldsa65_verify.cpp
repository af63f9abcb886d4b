#include "core/mldsa65_verify.hpp"

#include <algorithm>

#include "core/mldsa.hpp"
#include "core/shake.hpp"

namespace vorn {

namespace {

using mldsa65::kN;
using mldsa65::kQ;
using mldsa65::Poly;

constexpr std::size_t kSeedBytes = 32;       // rho
constexpr std::size_t kT1PolyBytes = 320;    // 256 coefficients of 10 bits
constexpr std::size_t kChallengeBytes = 48;  // c~, lambda / 4
constexpr std::size_t kZPolyBytes = 640;     // 256 coefficients of 20 bits
constexpr std::size_t kMaxHints = 55;        // omega
constexpr std::uint32_t kTau = 49;           // non-zero challenge coefficients
constexpr std::int32_t kGamma1 = 1 << 19;
constexpr std::int32_t kBeta = 196;  // tau * eta
constexpr std::uint32_t kGamma2 = (kQ - 1) / 32;
constexpr std::size_t kDroppedBits = 13;   // d
constexpr std::size_t kW1PolyBytes = 128;  // 256 coefficients of 4 bits
constexpr std::size_t kHintOffset = kChallengeBytes + kMlDsa65Columns * kZPolyBytes;

static_assert(kSeedBytes + kMlDsa65Rows * kT1PolyBytes == kMlDsaPublicKeyBytes);
static_assert(kHintOffset + kMaxHints + kMlDsa65Rows == kMlDsaSignatureBytes);

// Little-endian packing of `bits`-bit values, as the standard's bit packing lays them out.
std::uint32_t unpack(const std::uint8_t* bytes, std::size_t index, std::size_t bits) {
    const std::size_t first_bit = index * bits;
    std::uint32_t window = 0;
    for (std::size_t byte = 0; byte * 8 < bits + first_bit % 8; ++byte) {
        window |= std::uint32_t{bytes[first_bit / 8 + byte]} << (8 * byte);
    }
    return (window >> (first_bit % 8)) & ((std::uint32_t{1} << bits) - 1);
}

// A uniform polynomial in the transform domain from SHAKE128(rho || column || row), by
// rejection of 23-bit values of three bytes each at or above q.
void expand_matrix_entry(ByteSpan seed, std::uint8_t row, std::uint8_t column, Poly& out) {
    Shake xof(Shake::kShake128Rate);
    xof.absorb(seed);
    const std::uint8_t indices[2] = {column, row};
    xof.absorb(indices);
    std::size_t filled = 0;
    while (filled < kN) {
        // 168 is a multiple of 3, so no candidate straddles two blocks.
        const std::uint8_t* block = xof.squeeze_block();
        for (std::size_t at = 0; at < Shake::kShake128Rate && filled < kN; at += 3) {
            const std::uint32_t value = block[at] | std::uint32_t{block[at + 1]} << 8 |
                                        (block[at + 2] & 0x7fu) << 16;
            if (value < kQ) out[filled++] = value;
        }
    }
}

// The challenge: tau coefficients of +-1, the rest 0, from SHAKE256(c~).
Poly sample_challenge(ByteSpan challenge_seed) {
    Shake xof(Shake::kShake256Rate);
    xof.absorb(challenge_seed);
    std::uint8_t sign_bytes[8];
    xof.squeeze(sign_bytes);
    std::uint64_t signs = 0;
    for (int i = 7; i >= 0; --i) signs = signs << 8 | sign_bytes[i];
    Poly c{};
    for (std::uint32_t i = kN - kTau; i < kN; ++i) {
        std::uint8_t j;
        do {
            xof.squeeze({&j, 1});
        } while (j > i);
        c[i] = c[j];
        c[j] = (signs & 1) ? kQ - 1 : 1;
        signs >>= 1;
    }
    return c;
}

struct DecodedSignature {
    std::array<Poly, kMlDsa65Columns> z;  // reduced mod q
    std::array<std::array<bool, kN>, kMlDsa65Rows> hints{};
};

// z, when every coefficient is below gamma1 - beta in absolute value; the rest of the
// signature is read by decode_hints.
bool decode_response(const std::uint8_t* packed, DecodedSignature& out) {
    for (std::size_t column = 0; column < kMlDsa65Columns; ++column) {
        const std::uint8_t* poly = packed + column * kZPolyBytes;
        for (std::size_t n = 0; n < kN; ++n) {
            const std::int32_t value = kGamma1 - static_cast<std::int32_t>(unpack(poly, n, 20));
            if (value >= kGamma1 - kBeta || value <= -(kGamma1 - kBeta)) return false;
            out.z[column][n] = value < 0 ? static_cast<std::uint32_t>(value + kQ)
                                         : static_cast<std::uint32_t>(value);
        }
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

// The high bits of r (in [0, q)) moved one step in the direction of its low bits when the
// hint is set: the standard's UseHint over Decompose with 2 * gamma2 = (q - 1) / 16.
std::uint32_t use_hint(std::uint32_t r, bool hint) {
    constexpr std::int32_t kAlpha = 2 * static_cast<std::int32_t>(kGamma2);
    const std::int32_t value = static_cast<std::int32_t>(r);
    std::int32_t low = value % kAlpha;
    if (low > kAlpha / 2) low -= kAlpha;
    std::int32_t high;
    if (value - low == static_cast<std::int32_t>(kQ) - 1) {
        high = 0;
        low -= 1;
    } else {
        high = (value - low) / kAlpha;
    }
    if (!hint) return static_cast<std::uint32_t>(high);
    return static_cast<std::uint32_t>(low > 0 ? (high + 1) % 16 : (high + 15) % 16);
}

}  // namespace

std::unique_ptr<MlDsa65PreparedKey> mldsa65_prepare_key(ByteSpan public_key) {
    if (public_key.size() != kMlDsaPublicKeyBytes) return nullptr;
    auto key = std::make_unique<MlDsa65PreparedKey>();
    const ByteSpan seed = public_key.first(kSeedBytes);
    for (std::size_t row = 0; row < kMlDsa65Rows; ++row) {
        for (std::size_t column = 0; column < kMlDsa65Columns; ++column) {
            expand_matrix_entry(seed, static_cast<std::uint8_t>(row),
                                static_cast<std::uint8_t>(column), key->matrix[row][column]);
        }
        const std::uint8_t* packed = public_key.data() + kSeedBytes + row * kT1PolyBytes;
        for (std::size_t n = 0; n < kN; ++n)
            key->t1[row][n] = unpack(packed, n, 10) << kDroppedBits;
        mldsa65::ntt(key->t1[row]);
    }
    Shake hash(Shake::kShake256Rate);
    hash.absorb(public_key);
    hash.squeeze(key->key_hash);
    return key;
}

bool mldsa65_verify(const MlDsa65PreparedKey& key, ByteSpan message, ByteSpan signature) {
    if (signature.size() != kMlDsaSignatureBytes) return false;
    auto decoded = std::make_unique<DecodedSignature>();
    if (!decode_response(signature.data() + kChallengeBytes, *decoded) ||
        !decode_hints(signature.data() + kHintOffset, *decoded))
        return false;

    // mu = H(tr || M') with M' = 0 || |ctx| = 0 || M: pure signing, empty context.
    std::uint8_t mu[64];
    Shake message_hash(Shake::kShake256Rate);
    message_hash.absorb(key.key_hash);
    const std::uint8_t framing[2] = {0, 0};
    message_hash.absorb(framing);
    message_hash.absorb(message);
    message_hash.squeeze(mu);

    const ByteSpan challenge_seed = signature.first(kChallengeBytes);
    Poly c = sample_challenge(challenge_seed);
    mldsa65::ntt(c);
    for (Poly& poly : decoded->z) mldsa65::ntt(poly);

    Shake commitment_hash(Shake::kShake256Rate);
    commitment_hash.absorb(mu);
    for (std::size_t row = 0; row < kMlDsa65Rows; ++row) {
        Poly w;
        mldsa65::row_product_minus(w, key.matrix[row].data(), decoded->z.data(), kMlDsa65Columns, c,
                                   key.t1[row]);
        mldsa65::inverse_ntt(w);
        std::uint8_t packed[kW1PolyBytes];
        for (std::size_t n = 0; n < kN; n += 2) {
            packed[n / 2] =
                static_cast<std::uint8_t>(use_hint(w[n], decoded->hints[row][n]) |
                                          use_hint(w[n + 1], decoded->hints[row][n + 1]) << 4);
        }
        commitment_hash.absorb(packed);
    }
    std::uint8_t expected[kChallengeBytes];
    commitment_hash.squeeze(expected);
    return std::equal(expected, expected + kChallengeBytes, challenge_seed.begin());
}

bool mldsa65_verify(ByteSpan public_key, ByteSpan message, ByteSpan signature) {
    if (signature.size() != kMlDsaSignatureBytes) return false;
    const std::unique_ptr<MlDsa65PreparedKey> key = mldsa65_prepare_key(public_key);
    return key && mldsa65_verify(*key, message, signature);
}

}  // namespace vorn
