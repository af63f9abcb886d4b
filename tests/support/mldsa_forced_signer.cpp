/*
 * Signs with ML-DSA-65 until one chosen coefficient of z comes out as the value asked for, even
 * one outside the range a normal signer accepts. Each attempt draws a fresh mask, hashes the
 * commitment into the challenge, computes z and then the hints, and is dropped if another limit
 * fails. The one thing carried between attempts is the last shift seen at the chosen position,
 * which serves as the guess for the next.
 */
#include "tests/support/mldsa_forced_signer.hpp"

#include <array>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "core/mldsa.hpp"
#include "core/mldsa65_parts.hpp"
#include "core/mldsa65_verify.hpp"
#include "core/shake.hpp"

namespace vorn::test {

namespace {

using mldsa65::kN;
using mldsa65::kQ;
using mldsa65::Poly;
constexpr std::size_t kRows = kMlDsa65Rows;
constexpr std::size_t kColumns = kMlDsa65Columns;
constexpr std::int32_t kEta = 4;
constexpr std::size_t kMaxHints = 55;
constexpr int kAttempts = 100000;

std::uint32_t reduced(std::int64_t value) {
    // The remainder of a negative number is negative in C++, so kQ is added: -1 becomes kQ - 1,
    // which centered turns back into -1.
    const std::int64_t r = value % kQ;
    return static_cast<std::uint32_t>(r < 0 ? r + kQ : r);
}

std::int32_t centered(std::uint32_t value) {
    return value > kQ / 2 ? static_cast<std::int32_t>(value) - static_cast<std::int32_t>(kQ)
                          : static_cast<std::int32_t>(value);
}

// Signed values eta - v (bits = 4) or 2^12 - v (bits = 13), into the transform domain.
template <std::size_t Count>
std::array<Poly, Count> unpack_small(const std::uint8_t* packed, std::size_t bits,
                                     std::int32_t offset) {
    std::array<Poly, Count> polys;
    for (std::size_t i = 0; i < Count; ++i) {
        for (std::size_t n = 0; n < kN; ++n) {
            // Each polynomial takes bits * kN / 8 bytes, 128 for 4 bits and 416 for 13.
            polys[i][n] = reduced(offset - static_cast<std::int32_t>(mldsa65::unpack(
                                               packed + i * bits * kN / 8, n, bits)));
        }
        mldsa65::ntt(polys[i]);
    }
    return polys;
}

// a * b back in the coefficient domain, both given in the transform domain.
Poly product(const Poly& a, const Poly& b) {
    static const Poly zero{};
    Poly out;
    // One column and zero polynomials for the subtracted term leave just a * b.
    mldsa65::row_product_minus(mldsa65::Path::portable, out, &a, &b, 1, zero, zero);
    mldsa65::inverse_ntt(out);
    return out;
}

// Bits are only ever set, so the output must start zeroed. Index 3 at 20 bits starts at bit 60,
// which is bit 4 of byte 7. Bits of the value above the given width are dropped and cannot spill
// into a neighbour.
void pack(std::uint8_t* out, std::size_t index, std::size_t bits, std::uint32_t value) {
    for (std::size_t bit = 0; bit < bits; ++bit) {
        const std::size_t at = index * bits + bit;
        if ((value >> bit) & 1) out[at / 8] |= static_cast<std::uint8_t>(1u << (at % 8));
    }
}

}  // namespace

Bytes sign_with_response(const Bytes& secret_key, const Bytes& public_key, ByteSpan message,
                         std::size_t position, std::int32_t value, std::mt19937_64& random) {
    // The matrix comes from the public key and the small secrets from the secret key, so the two
    // must be a pair.
    const auto key = mldsa65_prepare_key(public_key);
    if (!key || secret_key.size() != 4032) throw std::invalid_argument("ML-DSA-65 key sizes");
    const std::uint8_t* tr = secret_key.data() + 64;
    // After the first 128 bytes come five polynomials of s1 and six of s2 at 128 bytes each, then
    // six of t0 at 416: 128 + 640 + 768 + 2496 = 4032.
    const auto s1 = unpack_small<kColumns>(secret_key.data() + 128, 4, kEta);
    const auto s2 = unpack_small<kRows>(secret_key.data() + 128 + kColumns * 128, 4, kEta);
    const auto t0 =
        unpack_small<kRows>(secret_key.data() + 128 + (kColumns + kRows) * 128, 13, 1 << 12);

    std::uint8_t mu[64];
    Shake message_hash(Shake::kShake256Rate);
    message_hash.absorb({tr, 64});
    // A zero mode byte and a zero context length: plain signing with an empty context. A verifier
    // must frame the message the same way to reach the same mu.
    const std::uint8_t framing[2] = {0, 0};
    message_hash.absorb(framing);
    message_hash.absorb(message);
    message_hash.squeeze(mu);

    // Position 700 is column 2, coefficient 188. Positions must stay below kColumns * kN, since
    // they index y.
    const std::size_t column = position / kN, n_forced = position % kN;
    std::uniform_int_distribution<std::int32_t> mask(-(mldsa65::kGamma1 - 1), mldsa65::kGamma1);
    std::int32_t last_shift = 0;  // c * s1 at the forced position in the last attempt
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::array<std::array<std::int32_t, kN>, kColumns> y;
        std::array<Poly, kColumns> y_ntt;
        for (std::size_t j = 0; j < kColumns; ++j) {
            for (std::size_t n = 0; n < kN; ++n) y[j][n] = mask(random);
            y_ntt[j] = Poly{};
        }
        // c * s1 changes with every attempt, but its value repeats often enough.
        y[column][n_forced] = value - last_shift;
        for (std::size_t j = 0; j < kColumns; ++j) {
            for (std::size_t n = 0; n < kN; ++n) y_ntt[j][n] = reduced(y[j][n]);
            mldsa65::ntt(y_ntt[j]);
        }
        std::array<Poly, kRows> w;
        // Zeroed anew for each attempt, because pack only sets bits and unused hint bytes must
        // stay zero.
        Bytes signature(kMlDsaSignatureBytes, 0);
        Shake commitment_hash(Shake::kShake256Rate);
        commitment_hash.absorb(mu);
        for (std::size_t row = 0; row < kRows; ++row) {
            static const Poly zero{};
            mldsa65::row_product_minus(mldsa65::Path::portable, w[row], key->matrix[row].data(),
                                       y_ntt.data(), kColumns, zero, zero);
            mldsa65::inverse_ntt(w[row]);
            std::uint8_t packed[128] = {};
            for (std::size_t n = 0; n < kN; ++n) {
                pack(packed, n, 4, mldsa65::decompose(w[row][n]).high);
            }
            commitment_hash.absorb(packed);
        }
        // The challenge hash goes straight into the signature's first 48 bytes, and c is sampled
        // from there.
        commitment_hash.squeeze({signature.data(), 48});
        Poly c = mldsa65::sample_challenge({signature.data(), 48});
        mldsa65::ntt(c);

        bool usable = true;
        for (std::size_t j = 0; j < kColumns; ++j) {
            const Poly shift = product(c, s1[j]);
            for (std::size_t n = 0; n < kN; ++n) {
                // With value 1000 and a last shift of 12, the mask is 988. A shift of 12 again
                // gives z = 1000, while a shift of 9 gives 997 and the attempt is dropped.
                const std::int32_t z = y[j][n] + centered(shift[n]);
                const bool forced = j == column && n == n_forced;
                if (forced) last_shift = centered(shift[n]);
                // The forced coefficient must only equal the value; the usual bound on z applies
                // to the others.
                if (forced ? z != value : std::abs(z) >= mldsa65::kGamma1 - mldsa65::kBeta) {
                    usable = false;
                }
                pack(signature.data() + 48, j * kN + n, 20,
                     static_cast<std::uint32_t>(mldsa65::kGamma1 - z));
            }
        }
        std::size_t hints = 0;
        std::uint8_t* hint_bytes = signature.data() + 48 + kColumns * 640;
        for (std::size_t row = 0; row < kRows && usable; ++row) {
            const Poly cs2 = product(c, s2[row]), ct0 = product(c, t0[row]);
            for (std::size_t n = 0; n < kN; ++n) {
                // Subtracting in 64 signed bits lets the difference go below zero before it is
                // reduced.
                const std::uint32_t r = reduced(std::int64_t{w[row][n]} - cs2[n]);
                const std::uint32_t r_with_t0 = reduced(std::int64_t{r} + ct0[n]);
                // A small low part means that taking away c * s2 did not change the high bits that
                // were hashed into the challenge.
                if (std::abs(mldsa65::decompose(r).low) >= mldsa65::kGamma2 - mldsa65::kBeta ||
                    std::abs(centered(ct0[n])) >= mldsa65::kGamma2) {
                    // The rest of this row still runs, but the loop condition skips later rows.
                    usable = false;
                } else if (mldsa65::decompose(r).high != mldsa65::decompose(r_with_t0).high) {
                    // Counting goes on past the limit while writing stops, so the index list
                    // cannot overrun the counts and the check below still sees the excess.
                    if (hints < kMaxHints) hint_bytes[hints] = static_cast<std::uint8_t>(n);
                    ++hints;
                }
            }
            // Counts are running totals: rows with 3 and 2 hints store 3 and 5.
            hint_bytes[kMaxHints + row] = static_cast<std::uint8_t>(hints);
        }
        if (usable && hints <= kMaxHints) return signature;
    }
    throw std::runtime_error("no signature with the forced coefficient");
}

}  // namespace vorn::test
