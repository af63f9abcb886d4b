#include "core/mldsa65_parts.hpp"

#include <algorithm>

#include "core/keccak.hpp"
#include "core/little_endian.hpp"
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

namespace {

constexpr std::size_t kShake128RateWords = Shake::kShake128Rate / 8;
constexpr std::size_t kSeedWords = 4;  // the matrix seed rho, 32 bytes

// The 23-bit values of three bytes each in one SHAKE128 block, given as its 21 little-endian
// words `stride` apart, those at or above q rejected, appended to `out` from `filled` on;
// returns how many it holds now. Three words hold eight candidates exactly, so none
// straddles two blocks.
std::size_t sample_uniform_block(const std::uint64_t* words, std::size_t stride, Poly& out,
                                 std::size_t filled) {
    for (std::size_t group = 0; group < kShake128RateWords && filled < kN; group += 3) {
        const std::uint64_t w0 = words[group * stride];
        const std::uint64_t w1 = words[(group + 1) * stride];
        const std::uint64_t w2 = words[(group + 2) * stride];
        const std::uint64_t candidates[8] = {w0,       w0 >> 24, w0 >> 48 | w1 << 16,
                                             w1 >> 8,  w1 >> 32, w1 >> 56 | w2 << 8,
                                             w2 >> 16, w2 >> 40};
        if (filled + 8 <= kN) {
            // Room for all eight: each is written and kept or overwritten, without a branch
            // on the rejections, which come at random.
            for (std::uint64_t candidate : candidates) {
                const auto value = static_cast<std::uint32_t>(candidate & 0x7fffff);
                out[filled] = value;
                filled += value < kQ;
            }
            continue;
        }
        for (std::uint64_t candidate : candidates) {
            const auto value = static_cast<std::uint32_t>(candidate & 0x7fffff);
            if (value < kQ && filled < kN) out[filled++] = value;
        }
    }
    return filled;
}

KeccakPath keccak_path_of(Path path) {
    switch (path) {
        case Path::avx2:
            return KeccakPath::avx2;
        case Path::avx512:
            return KeccakPath::avx512;
        case Path::portable:
            break;
    }
    return KeccakPath::scalar;
}

// The streams of up to `width` entries (from `first` on) side by side, each lane squeezing
// until every entry is full: lanes already full permute on unread, which is cheaper than
// taking them out of the call.
void expand_side_by_side(KeccakPath path, ByteSpan seed, std::size_t columns, std::size_t first,
                         std::size_t count, Poly* entries) {
    const std::size_t width = keccak_path_width(path);
    alignas(64) std::uint64_t lanes[25 * kMaxKeccakPathWidth] = {};
    for (std::size_t i = 0; i < count; ++i) {
        // seed || column || row, SHAKE's domain bits and the first padding bit, the last
        // padding bit at the end of the rate: all within one block, the seed whole lanes.
        for (std::size_t word = 0; word < kSeedWords; ++word) {
            lanes[word * width + i] = load_le64(seed.data() + 8 * word);
        }
        const std::size_t entry = first + i;
        lanes[kSeedWords * width + i] = (entry % columns) | (entry / columns) << 8 | 0x1f << 16;
        lanes[(kShake128RateWords - 1) * width + i] = std::uint64_t{0x80} << 56;
    }
    std::size_t filled[kMaxKeccakPathWidth] = {};
    for (bool done = false; !done;) {
        keccak_f1600_side_by_side(path, lanes);
        done = true;
        for (std::size_t i = 0; i < count; ++i) {
            if (filled[i] == kN) continue;
            filled[i] = sample_uniform_block(lanes + i, width, entries[first + i], filled[i]);
            done = done && filled[i] == kN;
        }
    }
}

}  // namespace

namespace {

// Five bytes hold a whole number of coefficients of the widths verification unpacks (10-bit
// t1, 20-bit z): read a group at once, with the shifts known at compile time.
template <std::size_t Bits>
void unpack_groups(const std::uint8_t* bytes, Poly& out) {
    constexpr std::size_t kPerGroup = 40 / Bits;
    static_assert(kPerGroup * Bits == 40 && kN % kPerGroup == 0);
    constexpr std::uint64_t kMask = (std::uint64_t{1} << Bits) - 1;
    for (std::size_t n = 0; n < kN; n += kPerGroup, bytes += 5) {
        const std::uint64_t group = load_le32(bytes) | std::uint64_t{bytes[4]} << 32;
        for (std::size_t i = 0; i < kPerGroup; ++i) {
            out[n + i] = static_cast<std::uint32_t>(group >> (Bits * i) & kMask);
        }
    }
}

}  // namespace

void unpack_poly(const std::uint8_t* bytes, std::size_t bits, Poly& out) {
    if (bits == 10) return unpack_groups<10>(bytes, out);
    if (bits == 20) return unpack_groups<20>(bytes, out);
    const std::uint32_t mask = (std::uint32_t{1} << bits) - 1;
    std::uint64_t window = 0;
    std::size_t held = 0;
    for (std::uint32_t& value : out) {
        for (; held < bits; held += 8) window |= std::uint64_t{*bytes++} << held;
        value = static_cast<std::uint32_t>(window) & mask;
        window >>= bits;
        held -= bits;
    }
}

// SHAKE128(rho || column || row), sampled block by block.
void expand_matrix_entry(ByteSpan seed, std::uint8_t row, std::uint8_t column, Poly& out) {
    Shake xof(Shake::kShake128Rate);
    xof.absorb(seed);
    const std::uint8_t indices[2] = {column, row};
    xof.absorb(indices);
    for (std::size_t filled = 0; filled < kN;) {
        const std::uint8_t* block = xof.squeeze_block();
        std::uint64_t words[kShake128RateWords] = {};
        for (std::size_t at = 0; at < Shake::kShake128Rate; ++at) {
            words[at / 8] |= std::uint64_t{block[at]} << (8 * (at % 8));
        }
        filled = sample_uniform_block(words, 1, out, filled);
    }
}

void expand_matrix(Path path, ByteSpan seed, std::size_t rows, std::size_t columns, Poly* entries) {
    const KeccakPath keccak_path = keccak_path_of(path);
    const std::size_t width = keccak_path_width(keccak_path);
    if (width == 1 || seed.size() != kSeedWords * 8) {
        for (std::size_t entry = 0; entry < rows * columns; ++entry) {
            expand_matrix_entry(seed, static_cast<std::uint8_t>(entry / columns),
                                static_cast<std::uint8_t>(entry % columns), entries[entry]);
        }
        return;
    }
    for (std::size_t first = 0; first < rows * columns; first += width) {
        expand_side_by_side(keccak_path, seed, columns, first,
                            std::min(width, rows * columns - first), entries);
    }
}

// SHAKE256(c~): eight bytes of signs, then a shuffle of the tau non-zero coefficients in.
Poly sample_challenge(ByteSpan challenge_seed) {
    Shake xof(Shake::kShake256Rate);
    xof.absorb(challenge_seed);
    std::uint8_t sign_bytes[8];
    xof.squeeze(sign_bytes);
    std::uint64_t signs = load_le64(sign_bytes);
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
    // decompose without its signed remainder and branches, as verification calls this for
    // every coefficient: r1 is the r1 with r - r1 * alpha in (-gamma2, gamma2], that is
    // floor((r + gamma2 - 1) / alpha); its top value 16 wraps to 0, where r0 <= 0 either way.
    constexpr std::uint32_t kAlpha = 2 * kGamma2;
    const std::uint32_t high = (r + kGamma2 - 1) / kAlpha;
    const std::int32_t low = static_cast<std::int32_t>(r - high * kAlpha);
    if (!hint) return high % 16;
    return low > 0 ? (high + 1) % 16 : (high + 15) % 16;
}

}  // namespace vorn::mldsa65
