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

using mldsa65::kQInverse;
using mldsa65::montgomery_form;

// One polynomial is 32 vectors of 8 consecutive coefficients (see VectorTransform), worked
// on 8 at a time. The small layers take a vector pair apart through 128-bit swaps, then go
// from layer to layer through 64-bit interleaves and 32-bit shuffles inside the 128-bit
// halves, and come back the same way.
struct Avx2 {
    using Vector = __m256i;
    static constexpr std::size_t kLanes = 8;
    static constexpr std::size_t kGroup = 8;
    struct Pair {
        Vector first, second;
    };

    static Vector broadcast(std::int32_t value) { return _mm256_set1_epi32(value); }
    static Vector broadcast(std::uint32_t value) {
        return broadcast(static_cast<std::int32_t>(value));
    }
    static Vector load(const std::uint32_t* values) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values));
    }
    static Vector load(const std::int32_t* values) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values));
    }
    static void store(std::uint32_t* out, Vector values) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), values);
    }
    static Vector add(Vector a, Vector b) { return _mm256_add_epi32(a, b); }
    static Vector subtract(Vector a, Vector b) { return _mm256_sub_epi32(a, b); }
    static Vector odd_to_even(Vector a) {
        return _mm256_castps_si256(_mm256_movehdup_ps(_mm256_castsi256_ps(a)));
    }

    // The product of VectorTransform: the quotient estimates are the high halves of the even
    // lanes' and the odd lanes' 64-bit products (both at the odd positions), the rest is
    // worked modulo 2^32.
    static Vector times(Vector a, Vector value, Vector quotient, Vector odd_quotient) {
        const Vector even_high = odd_to_even(_mm256_mul_epi32(a, quotient));
        const Vector odd_high = _mm256_mul_epi32(odd_to_even(a), odd_quotient);
        const Vector high = _mm256_blend_epi32(even_high, odd_high, 0xaa);
        // GCC would turn a product by the known q into shifts and adds, which cost more.
        Vector q = broadcast(kQ);
        asm("" : "+x"(q));
        return _mm256_sub_epi32(_mm256_mullo_epi32(a, value), _mm256_mullo_epi32(high, q));
    }

    // From [0, 2q) into [0, q): x - q is the smaller as an unsigned number exactly when it is
    // in range.
    static Vector reduce_once(Vector x) {
        return _mm256_min_epu32(x, _mm256_sub_epi32(x, broadcast(kQ)));
    }
    // From (-12q, 13q): 16q more is in (0, 2^28), and with x = high * 2^23 + low and
    // 2^23 = 2^13 - 1 mod q, x is low + high * (2^13 - 1) mod q, which with high below 29
    // is in [0, 2q).
    static Vector reduce(Vector x) {
        const Vector shifted = _mm256_add_epi32(x, broadcast(16 * kQ));
        const Vector high = _mm256_srli_epi32(shifted, 23);
        const Vector low = _mm256_and_si256(shifted, broadcast((1 << 23) - 1));
        return reduce_once(
            _mm256_add_epi32(low, _mm256_sub_epi32(_mm256_slli_epi32(high, 13), high)));
    }
    // From (-q, 2q) into [0, q): of x, x + q and x - q the one in range is the smallest as
    // an unsigned number.
    static Vector reduce_product(Vector x) {
        const Vector q = broadcast(kQ);
        return _mm256_min_epu32(_mm256_min_epu32(x, _mm256_add_epi32(x, q)),
                                _mm256_sub_epi32(x, q));
    }

    // Small layer 0 (span 4) holds [0-3 | 8-11] of the pair's 16 below [4-7 | 12-15],
    // layer 1 (span 2) [0 1 4 5 | 8 9 12 13] below [2 3 6 7 | 10 11 14 15], layer 2 (span 1)
    // [0 4 2 6 | 8 12 10 14] below [1 5 3 7 | 9 13 11 15].
    static constexpr std::size_t lower_position(std::size_t layer, std::size_t slot) {
        const std::size_t half = slot / 4 * 8, within = slot % 4;
        switch (layer) {
            case 0:
                return half + within;
            case 1:
                return half + within / 2 * 4 + within % 2;
            default:
                return half + std::array<std::size_t, 4>{0, 4, 2, 6}[within];
        }
    }
    static Pair to_form(std::size_t layer, Vector first, Vector second) {
        switch (layer) {
            case 0:
                return {_mm256_permute2x128_si256(first, second, 0x20),
                        _mm256_permute2x128_si256(first, second, 0x31)};
            case 1:
                return {_mm256_unpacklo_epi64(first, second), _mm256_unpackhi_epi64(first, second)};
            default: {
                const __m256 lower = _mm256_castsi256_ps(first);
                const __m256 upper = _mm256_castsi256_ps(second);
                return {_mm256_castps_si256(_mm256_shuffle_ps(lower, upper, 0x88)),
                        _mm256_castps_si256(_mm256_shuffle_ps(lower, upper, 0xdd))};
            }
        }
    }
    // The 128-bit swaps and the 64-bit interleaves undo themselves; the 32-bit interleaves
    // undo the shuffles.
    static Pair from_form(std::size_t layer, Vector lower, Vector upper) {
        if (layer == 2)
            return {_mm256_unpacklo_epi32(lower, upper), _mm256_unpackhi_epi32(lower, upper)};
        return to_form(layer, lower, upper);
    }
    static Pair natural_to_last(Vector first, Vector second) {
        Pair halves{first, second};
        for (std::size_t layer = 0; layer < 3; ++layer)
            halves = to_form(layer, halves.first, halves.second);
        return halves;
    }
    static Pair last_to_natural(Vector lower, Vector upper) {
        Pair pair{lower, upper};
        for (std::size_t layer = 3; layer-- > 0;) pair = from_form(layer, pair.first, pair.second);
        return pair;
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

// 2^32 mod q, by which a product undoes a Montgomery reduction's division.
constexpr mldsa65::ConstantFactor kTwoTo32 = mldsa65::constant_factor(montgomery_form(1));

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
    // One reduction divides by 2^32; a product by 2^32 undoes it.
    static __m256i reduce(Sums sums) {
        const __m256i joined = _mm256_blend_epi32(
            reduce_wide(sums.even), _mm256_slli_epi64(reduce_wide(sums.odd), 32), 0xaa);
        const __m256i reduced =
            _mm256_min_epu32(joined, _mm256_sub_epi32(joined, Avx2::broadcast(kQ)));
        return Avx2::reduce_product(mldsa65::VectorTransform<Avx2>::times(reduced, kTwoTo32));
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

void use_hints_avx2(const std::uint32_t* w, const bool* hints, std::uint8_t* packed) {
    // r1 = floor((r + gamma2 - 1) / alpha) with alpha = 2 * gamma2 = 2^9 * 1023: the
    // shifted sum is below 2^15, where a product by 32801 = ceil(2^25 / 1023) and a shift
    // by 25 divide by 1023 exactly.
    static_assert(2 * kGamma2 == 1023 << 9 && (kQ + kGamma2) >> 9 < 1 << 15);
    const __m256i gamma2_less_1 = _mm256_set1_epi32(kGamma2 - 1);
    const __m256i reciprocal = _mm256_set1_epi32(32801);
    const __m256i alpha = _mm256_set1_epi32(2 * kGamma2);
    const __m256i fourteen = _mm256_set1_epi32(14);
    const __m256i fifteen = _mm256_set1_epi32(15);
    // Byte pairs to one byte: the first plus 16 times the second.
    const __m256i nibbles = _mm256_set1_epi16(0x1001);
    const __m256i in_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (std::size_t n = 0; n < kN; n += 32) {
        __m256i high[4];
        for (std::size_t k = 0; k < 4; ++k) {
            const std::size_t at = n + 8 * k;
            const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + at));
            const __m256i r1 = _mm256_srli_epi32(
                _mm256_mullo_epi32(_mm256_srli_epi32(_mm256_add_epi32(r, gamma2_less_1), 9),
                                   reciprocal),
                25);
            const __m256i r0 = _mm256_sub_epi32(r, _mm256_mullo_epi32(r1, alpha));
            const __m256i hint =
                _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(hints + at)));
            // A hint moves r1 up by one where r0 > 0, else down by one (15 mod 16).
            const __m256i step = _mm256_xor_si256(
                _mm256_and_si256(_mm256_cmpgt_epi32(r0, _mm256_setzero_si256()), fourteen),
                fifteen);
            const __m256i moved = _mm256_add_epi32(
                r1, _mm256_and_si256(step, _mm256_sub_epi32(_mm256_setzero_si256(), hint)));
            high[k] = _mm256_and_si256(moved, fifteen);
        }
        // The packs work within 128-bit halves, which interleaves the vectors' groups of
        // four; in_order puts them back in order.
        const __m256i bytes =
            _mm256_permutevar8x32_epi32(_mm256_packus_epi16(_mm256_packus_epi32(high[0], high[1]),
                                                            _mm256_packus_epi32(high[2], high[3])),
                                        in_order);
        const __m256i pairs = _mm256_maddubs_epi16(bytes, nibbles);
        const __m256i joined = _mm256_permute4x64_epi64(_mm256_packus_epi16(pairs, pairs), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(packed + n / 2),
                         _mm256_castsi256_si128(joined));
    }
}

bool decode_response_avx2(const std::uint8_t* packed, std::uint32_t* out) {
    // Four 20-bit values are ten bytes: the lower half takes bytes 0-15 of eight values'
    // twenty, the upper bytes 4-19, and a byte shuffle gives each value's three bytes a
    // lane, the odd values' four bits further on.
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 2, 3, 4, -1, 5, 6, 7, -1, 7, 8, 9, -1, 6,
                                            7, 8, -1, 8, 9, 10, -1, 11, 12, 13, -1, 13, 14, 15, -1);
    const __m256i shifts = _mm256_setr_epi32(0, 4, 0, 4, 0, 4, 0, 4);
    const __m256i low_bits = _mm256_set1_epi32((1 << 20) - 1);
    const __m256i gamma1 = _mm256_set1_epi32(kGamma1);
    const __m256i largest = _mm256_set1_epi32(kGamma1 - kBeta - 1);
    const __m256i q = _mm256_set1_epi32(kQ);
    __m256i too_large = _mm256_setzero_si256();
    for (std::size_t n = 0; n < kN; n += 8, packed += 20) {
        const __m256i bytes = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(packed))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + 4)), 1);
        const __m256i values = _mm256_and_si256(
            _mm256_srlv_epi32(_mm256_shuffle_epi8(bytes, spread), shifts), low_bits);
        const __m256i z = _mm256_sub_epi32(gamma1, values);
        too_large = _mm256_or_si256(too_large, _mm256_cmpgt_epi32(_mm256_abs_epi32(z), largest));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + n),
                            _mm256_add_epi32(z, _mm256_and_si256(q, _mm256_srai_epi32(z, 31))));
    }
    return _mm256_testz_si256(too_large, too_large);
}

#else

bool avx2_compiled() {
    return false;
}

std::size_t sample_uniform_avx2(const std::uint8_t*, std::uint32_t*, std::size_t&) {
    return 0;
}

void ntt_avx2(std::uint32_t*, std::size_t, bool) {}

void use_hints_avx2(const std::uint32_t*, const bool*, std::uint8_t*) {}

bool decode_response_avx2(const std::uint8_t*, std::uint32_t*) {
    return false;
}

void row_product_minus_avx2(std::uint32_t*, const std::uint32_t*, const std::uint32_t*, std::size_t,
                            const std::uint32_t*, const std::uint32_t*) {}

#endif

}  // namespace vorn::mldsa65_paths
