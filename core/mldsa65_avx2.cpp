// Compiled with AVX2 enabled (see the top-level build file); called only after the
// processor was seen to support it.
#include "core/mldsa65_paths.hpp"

#if defined(__AVX2__)
#include <immintrin.h>

#include <array>
#include <bit>

#include "core/mldsa65_ntt.hpp"
#endif

namespace vorn::mldsa65_paths {

#if defined(__AVX2__)

namespace {

using mldsa65::kN;
using mldsa65::kQ;

// q^-1 mod 2^32, for Montgomery reduction.
constexpr std::uint32_t kQInverse = 58728449;
static_assert(static_cast<std::uint32_t>(kQ * kQInverse) == 1);

using mldsa65::montgomery_form;

// One polynomial is 32 vectors of 8 consecutive coefficients (see VectorTransform); the
// transform's last three layers pair coefficients of a vector pair through 128-bit swaps,
// 64-bit interleaves and 32-bit shifts and blends.
struct Avx2 {
    using Vector = __m256i;
    static constexpr std::size_t kLanes = 8;
    struct Pair {
        Vector first, second;
    };

    static Vector broadcast(std::uint32_t value) {
        return _mm256_set1_epi32(static_cast<int>(value));
    }
    static Vector load(const std::uint32_t* values) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values));
    }
    static void store(std::uint32_t* out, Vector values) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), values);
    }
    static Vector add(Vector a, Vector b) {
        const Vector sum = _mm256_add_epi32(a, b);
        return _mm256_min_epu32(sum, _mm256_sub_epi32(sum, broadcast(kQ)));
    }
    static Vector subtract(Vector a, Vector b) {
        const Vector difference = _mm256_sub_epi32(a, b);
        return _mm256_min_epu32(difference, _mm256_add_epi32(difference, broadcast(kQ)));
    }
    // a * b mod q for b given in Montgomery form (montgomery_form(c) multiplies by c).
    static Vector times(Vector a, Vector b) {
        const Vector q = broadcast(kQ);
        const Vector q_inverse = broadcast(kQInverse);
        // Even and odd lanes separately: a 64-bit product per lane, then t = low half *
        // q^-1, and (product - t * q) / 2^32, which is a * b / 2^32 mod q in (-q, q).
        const Vector even = _mm256_mul_epi32(a, b);
        const Vector odd = _mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32));
        const Vector even_t = _mm256_mul_epi32(even, q_inverse);
        const Vector odd_t = _mm256_mul_epi32(odd, q_inverse);
        const Vector even_reduced = _mm256_sub_epi64(even, _mm256_mul_epi32(even_t, q));
        const Vector odd_reduced = _mm256_sub_epi64(odd, _mm256_mul_epi32(odd_t, q));
        const Vector result =
            _mm256_blend_epi32(_mm256_srli_epi64(even_reduced, 32), odd_reduced, 0xaa);
        return _mm256_add_epi32(result, _mm256_and_si256(q, _mm256_srai_epi32(result, 31)));
    }

    // Small layer 0 (span 4) takes 128-bit halves, 1 (span 2) 64-bit pairs, 2 (span 1)
    // single lanes: the lower half's slots hold these positions of the pair's 16.
    static constexpr std::size_t lower_position(std::size_t layer, std::size_t slot) {
        switch (layer) {
            case 0:
                return slot < 4 ? slot : slot + 4;
            case 1:
                return (slot % 4 < 2 ? 0 : 8) + slot / 4 * 4 + slot % 2;
            default:
                return slot % 2 == 0 ? slot : slot + 7;
        }
    }
    static Pair split(std::size_t layer, Vector first, Vector second) {
        switch (layer) {
            case 0:
                return {_mm256_permute2x128_si256(first, second, 0x20),
                        _mm256_permute2x128_si256(first, second, 0x31)};
            case 1:
                return {_mm256_unpacklo_epi64(first, second), _mm256_unpackhi_epi64(first, second)};
            default:
                return {_mm256_blend_epi32(first, _mm256_slli_epi64(second, 32), 0xaa),
                        _mm256_blend_epi32(_mm256_srli_epi64(first, 32), second, 0xaa)};
        }
    }
    // Each split above is its own inverse in shape: the same moves on the halves give the
    // pair back.
    static Pair join(std::size_t layer, Vector lower, Vector upper) {
        return split(layer, lower, upper);
    }
};

// Montgomery reduction of 64-bit lanes below 2^49: (x + q * 2^32 - t * q) / 2^32 with
// t = x * q^-1 mod 2^32, which is x / 2^32 mod q in (0, 2q); the q * 2^32 added keeps the
// difference positive, since AVX2 shifts 64-bit lanes only logically.
__m256i reduce_wide(__m256i x) {
    const __m256i q = _mm256_set1_epi32(kQ);
    const __m256i t = _mm256_mul_epu32(x, _mm256_set1_epi32(static_cast<int>(kQInverse)));
    const __m256i biased = _mm256_add_epi64(x, _mm256_slli_epi64(q, 32));
    return _mm256_srli_epi64(_mm256_sub_epi64(biased, _mm256_mul_epu32(t, q)), 32);
}

struct Avx2Products {
    static constexpr std::size_t kWidth = 8;
    struct Sums {
        __m256i even, odd;
    };
    static __m256i load(const std::uint32_t* values) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values));
    }
    static void store(std::uint32_t* out, __m256i values) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), values);
    }
    static __m256i minus_from_q(__m256i x) { return _mm256_sub_epi32(_mm256_set1_epi32(kQ), x); }
    static Sums multiply(__m256i a, __m256i b) {
        return {_mm256_mul_epu32(a, b),
                _mm256_mul_epu32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32))};
    }
    static Sums accumulate(Sums sums, Sums products) {
        return {_mm256_add_epi64(sums.even, products.even),
                _mm256_add_epi64(sums.odd, products.odd)};
    }
    // One reduction divides by 2^32; a product by 2^32 (as a Montgomery constant) undoes it.
    static __m256i reduce(Sums sums) {
        const __m256i joined = _mm256_blend_epi32(
            reduce_wide(sums.even), _mm256_slli_epi64(reduce_wide(sums.odd), 32), 0xaa);
        const __m256i reduced =
            _mm256_min_epu32(joined, _mm256_sub_epi32(joined, Avx2::broadcast(kQ)));
        return Avx2::times(reduced, Avx2::broadcast(montgomery_form(montgomery_form(1))));
    }
};

// For each set of accepted candidates (bit i: lane i), the lanes that hold them, in order,
// a byte each: the permutation that packs them to the front.
constexpr std::array<std::uint64_t, 256> kPackAccepted = [] {
    std::array<std::uint64_t, 256> table{};
    for (unsigned accepted = 0; accepted < 256; ++accepted) {
        unsigned slot = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            if (accepted >> lane & 1) table[accepted] |= std::uint64_t{lane} << (8 * slot++);
        }
    }
    return table;
}();

}  // namespace

bool avx2_compiled() {
    return true;
}

std::size_t sample_uniform_avx2(const std::uint8_t* block, std::uint32_t* out,
                                std::size_t& filled) {
    // Eight candidates are 24 bytes: the 64-bit words 0, 1, 1, 2 put bytes 0-15 in the lower
    // half and 8-23 in the upper, where a byte shuffle spreads them three to a lane.
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 4,
                                            5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
    const __m256i low_bits = _mm256_set1_epi32(0x7fffff);
    const __m256i q = _mm256_set1_epi32(kQ);
    std::size_t at = 0;
    for (; at + 24 <= kSampleBlockBytes && filled + 8 <= kN; at += 24) {
        const __m256i bytes = _mm256_permute4x64_epi64(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + at)), 0x94);
        const __m256i values = _mm256_and_si256(_mm256_shuffle_epi8(bytes, spread), low_bits);
        const auto accepted = static_cast<unsigned>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(q, values))));
        const __m256i order = _mm256_cvtepu8_epi32(
            _mm_cvtsi64_si128(static_cast<long long>(kPackAccepted[accepted])));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + filled),
                            _mm256_permutevar8x32_epi32(values, order));
        filled += static_cast<std::size_t>(std::popcount(accepted));
    }
    return at;
}

void row_product_minus_avx2(std::uint32_t* out, const std::uint32_t* a, const std::uint32_t* b,
                            std::size_t count, const std::uint32_t* c, const std::uint32_t* d) {
    mldsa65::row_product_minus_lanes<Avx2Products>(out, a, b, count, c, d);
}

void ntt_avx2(std::uint32_t* polys, std::size_t count, bool inverse) {
    mldsa65::VectorTransform<Avx2>::transform(polys, count, inverse);
}

#else

bool avx2_compiled() {
    return false;
}

std::size_t sample_uniform_avx2(const std::uint8_t*, std::uint32_t*, std::size_t&) {
    return 0;
}

void ntt_avx2(std::uint32_t*, std::size_t, bool) {}

void row_product_minus_avx2(std::uint32_t*, const std::uint32_t*, const std::uint32_t*, std::size_t,
                            const std::uint32_t*, const std::uint32_t*) {}

#endif

}  // namespace vorn::mldsa65_paths
