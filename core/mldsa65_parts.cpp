#include "core/mldsa65_parts.hpp"

#include "core/shake.hpp"

namespace vorn::mldsa65 {

std::uint32_t unpack(const std::uint8_t* bytes, std::size_t index, std::size_t bits) {
    const std::size_t first_bit = index * bits;
    std::uint32_t window = 0;
    for (std::size_t byte = 0; byte * 8 < bits + first_bit % 8; ++byte) {
        window |= std::uint32_t{bytes[first_bit / 8 + byte]} << (8 * byte);
    }
    return (window >> (first_bit % 8)) & ((std::uint32_t{1} << bits) - 1);
}

// SHAKE128(rho || column || row), read as 23-bit values of three bytes each, those at or
// above q rejected.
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
            const std::uint32_t value =
                block[at] | std::uint32_t{block[at + 1]} << 8 | (block[at + 2] & 0x7fu) << 16;
            if (value < kQ) out[filled++] = value;
        }
    }
}

// SHAKE256(c~): eight bytes of signs, then a shuffle of the tau non-zero coefficients in.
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

Decomposed decompose(std::uint32_t r) {
    constexpr std::int32_t kAlpha = 2 * kGamma2;
    const std::int32_t value = static_cast<std::int32_t>(r);
    std::int32_t low = value % kAlpha;
    if (low > kGamma2) low -= kAlpha;
    // q - 1 is an even multiple of alpha: its top step would be r1 = 16, which wraps to 0.
    if (value - low == static_cast<std::int32_t>(kQ) - 1) return {0, low - 1};
    return {static_cast<std::uint32_t>((value - low) / kAlpha), low};
}

std::uint32_t use_hint(std::uint32_t r, bool hint) {
    const Decomposed parts = decompose(r);
    if (!hint) return parts.high;
    return parts.low > 0 ? (parts.high + 1) % 16 : (parts.high + 15) % 16;
}

}  // namespace vorn::mldsa65
