// Compiled with AVX2 enabled (see the top-level build file); called only after the
// processor was seen to support it.
#include "core/mldsa65_paths.hpp"

#if defined(__AVX2__)
#include <immintrin.h>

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

// Eight polynomials side by side: lane i of Lane j is coefficient j of polynomial i. The
// products are Montgomery products with constants kept as c * 2^32 mod q, so each lands on
// c * a mod q after one reduction.
struct Avx2Lanes {
    using Lane = __m256i;
    using Constant = __m256i;
    static Constant constant(std::uint32_t value) {
        return _mm256_set1_epi32(static_cast<int>((static_cast<std::uint64_t>(value) << 32) % kQ));
    }
    static Lane add(Lane a, Lane b) {
        const Lane sum = _mm256_add_epi32(a, b);
        return _mm256_min_epu32(sum, _mm256_sub_epi32(sum, _mm256_set1_epi32(kQ)));
    }
    static Lane subtract(Lane a, Lane b) {
        const Lane difference = _mm256_sub_epi32(a, b);
        return _mm256_min_epu32(difference, _mm256_add_epi32(difference, _mm256_set1_epi32(kQ)));
    }
    static Lane times(Lane a, Constant b) {
        const Lane q = _mm256_set1_epi32(kQ);
        const Lane q_inverse = _mm256_set1_epi32(static_cast<int>(kQInverse));
        // Even and odd lanes separately: a 64-bit product per lane, then t = low half *
        // q^-1, and (product - t * q) / 2^32, which is a * b / 2^32 mod q in (-q, q).
        const Lane even = _mm256_mul_epi32(a, b);
        const Lane odd = _mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32));
        const Lane even_t = _mm256_mul_epi32(even, q_inverse);
        const Lane odd_t = _mm256_mul_epi32(odd, q_inverse);
        const Lane even_reduced = _mm256_sub_epi64(even, _mm256_mul_epi32(even_t, q));
        const Lane odd_reduced = _mm256_sub_epi64(odd, _mm256_mul_epi32(odd_t, q));
        const Lane result =
            _mm256_blend_epi32(_mm256_srli_epi64(even_reduced, 32), odd_reduced, 0xaa);
        return _mm256_add_epi32(result, _mm256_and_si256(q, _mm256_srai_epi32(result, 31)));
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
            _mm256_min_epu32(joined, _mm256_sub_epi32(joined, _mm256_set1_epi32(kQ)));
        return Avx2Lanes::times(
            reduced,
            Avx2Lanes::constant(static_cast<std::uint32_t>((std::uint64_t{1} << 32) % kQ)));
    }
};

}  // namespace

bool avx2_compiled() {
    return true;
}

void row_product_minus_avx2(std::uint32_t* out, const std::uint32_t* a, const std::uint32_t* b,
                            std::size_t count, const std::uint32_t* c, const std::uint32_t* d) {
    mldsa65::row_product_minus_lanes<Avx2Products>(out, a, b, count, c, d);
}

void ntt_avx2(std::uint32_t* polys, std::size_t count, bool inverse) {
    alignas(32) std::uint32_t lanes[kN][8];
    // Lanes past `count` repeat the first polynomial; their results are dropped.
    for (std::size_t j = 0; j < kN; ++j) {
        for (std::size_t i = 0; i < 8; ++i) lanes[j][i] = polys[(i < count ? i : 0) * kN + j];
    }
    __m256i* w = reinterpret_cast<__m256i*>(lanes);
    if (inverse) {
        mldsa65::inverse_ntt_lanes<Avx2Lanes>(w);
    } else {
        mldsa65::ntt_lanes<Avx2Lanes>(w);
    }
    for (std::size_t j = 0; j < kN; ++j) {
        for (std::size_t i = 0; i < count; ++i) polys[i * kN + j] = lanes[j][i];
    }
}

#else

bool avx2_compiled() {
    return false;
}

void ntt_avx2(std::uint32_t*, std::size_t, bool) {}

void row_product_minus_avx2(std::uint32_t*, const std::uint32_t*, const std::uint32_t*, std::size_t,
                            const std::uint32_t*, const std::uint32_t*) {}

#endif

}  // namespace vorn::mldsa65_paths
