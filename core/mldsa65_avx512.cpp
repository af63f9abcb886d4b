// Compiled with AVX-512 (foundation) enabled (see the top-level build file); called only
// after the processor was seen to support it.
#include "core/mldsa65_paths.hpp"

#if defined(__AVX512F__)
// GCC 12's own AVX-512 intrinsics fill unused operands with a deliberately undefined
// register, which its uninitialised-value warning then reports from inside the header.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <array>
#include <bit>

#include "core/mldsa65_ntt.hpp"
#endif

namespace vorn::mldsa65_paths {

#if defined(__AVX512F__)

namespace {

using mldsa65::kN;
using mldsa65::kQ;

// q^-1 mod 2^32, for Montgomery reduction.
constexpr std::uint32_t kQInverse = 58728449;
static_assert(static_cast<std::uint32_t>(kQ * kQInverse) == 1);

using mldsa65::montgomery_form;

constexpr std::size_t kLanes = 16;

// For a small layer (span 8 >> layer) over a vector pair (coefficients 0-15 in the first,
// 16-31 in the second): which of the 32 positions the butterflies' lower and upper halves
// take, in order, and the way back. Permutation indices 0-15 pick from the first register,
// 16-31 from the second.
struct SmallLayerOrder {
    std::array<std::int32_t, kLanes> lower, upper, back_first, back_second;
};

constexpr SmallLayerOrder make_small_layer_order(std::size_t span) {
    SmallLayerOrder order{};
    std::array<std::int32_t, 2 * kLanes> back{};
    std::size_t slot = 0;
    for (std::int32_t position = 0; position < 2 * static_cast<std::int32_t>(kLanes); ++position) {
        if (position & static_cast<std::int32_t>(span)) continue;
        order.lower[slot] = position;
        order.upper[slot] = position + static_cast<std::int32_t>(span);
        back[position] = static_cast<std::int32_t>(slot);
        back[position + span] = static_cast<std::int32_t>(kLanes + slot);
        ++slot;
    }
    for (std::size_t i = 0; i < kLanes; ++i) {
        order.back_first[i] = back[i];
        order.back_second[i] = back[kLanes + i];
    }
    return order;
}

constexpr std::array<SmallLayerOrder, 4> kSmallLayerOrders = {
    make_small_layer_order(8), make_small_layer_order(4), make_small_layer_order(2),
    make_small_layer_order(1)};

// One polynomial is 16 vectors of 16 consecutive coefficients (see VectorTransform); the
// transform's last four layers pair coefficients of a vector pair through two-register
// permutations.
struct Avx512 {
    using Vector = __m512i;
    static constexpr std::size_t kLanes = mldsa65_paths::kLanes;
    struct Pair {
        Vector first, second;
    };

    static Vector broadcast(std::uint32_t value) {
        return _mm512_set1_epi32(static_cast<int>(value));
    }
    static Vector load(const std::uint32_t* values) { return _mm512_loadu_si512(values); }
    static Vector load(const std::int32_t* values) { return _mm512_loadu_si512(values); }
    static void store(std::uint32_t* out, Vector values) { _mm512_storeu_si512(out, values); }

    // Every lane reduced from (-q, 2q) into [0, q): whichever of x and x - q (or x + q) is
    // smaller as an unsigned number is the one in range.
    static Vector add(Vector a, Vector b) {
        const Vector sum = _mm512_add_epi32(a, b);
        return _mm512_min_epu32(sum, _mm512_sub_epi32(sum, broadcast(kQ)));
    }
    static Vector subtract(Vector a, Vector b) {
        const Vector difference = _mm512_sub_epi32(a, b);
        return _mm512_min_epu32(difference, _mm512_add_epi32(difference, broadcast(kQ)));
    }

    // Montgomery reduction of 64-bit lanes below q * 2^32: (x - t * q) / 2^32 with
    // t = x * q^-1 mod 2^32, which is x / 2^32 mod q in (-q, q), in the low half of each lane.
    static Vector reduce_wide(Vector x) {
        const Vector t = _mm512_mul_epu32(x, broadcast(kQInverse));
        return _mm512_srai_epi64(_mm512_sub_epi64(x, _mm512_mul_epu32(t, broadcast(kQ))), 32);
    }
    // The even lanes' 64-bit values and the odd lanes' back into 16 lanes of 32 bits, from
    // (-q, q) into [0, q).
    static Vector join_reduced(Vector even, Vector odd) {
        const Vector joined = _mm512_mask_blend_epi32(0xaaaa, even, _mm512_slli_epi64(odd, 32));
        return _mm512_min_epu32(joined, _mm512_add_epi32(joined, broadcast(kQ)));
    }
    static Vector odd_lanes(Vector a) { return _mm512_srli_epi64(a, 32); }

    // a * b mod q for b given in Montgomery form (montgomery_form(c) multiplies by c).
    static Vector times(Vector a, Vector b) {
        return join_reduced(reduce_wide(_mm512_mul_epu32(a, b)),
                            reduce_wide(_mm512_mul_epu32(odd_lanes(a), odd_lanes(b))));
    }

    static constexpr std::size_t lower_position(std::size_t layer, std::size_t slot) {
        return static_cast<std::size_t>(kSmallLayerOrders[layer].lower[slot]);
    }
    static Pair split(std::size_t layer, Vector first, Vector second) {
        const SmallLayerOrder& order = kSmallLayerOrders[layer];
        return {_mm512_permutex2var_epi32(first, load(order.lower.data()), second),
                _mm512_permutex2var_epi32(first, load(order.upper.data()), second)};
    }
    static Pair join(std::size_t layer, Vector lower, Vector upper) {
        const SmallLayerOrder& order = kSmallLayerOrders[layer];
        return {_mm512_permutex2var_epi32(lower, load(order.back_first.data()), upper),
                _mm512_permutex2var_epi32(lower, load(order.back_second.data()), upper)};
    }
};

struct Avx512Products {
    using Vector = Avx512::Vector;
    static constexpr std::size_t kWidth = kLanes;
    struct Sums {
        Vector even, odd;
    };
    static Vector load(const std::uint32_t* values) { return Avx512::load(values); }
    static void store(std::uint32_t* out, Vector values) { Avx512::store(out, values); }
    static Vector minus_from_q(Vector x) { return _mm512_sub_epi32(Avx512::broadcast(kQ), x); }
    static Sums multiply(Vector a, Vector b) {
        return {_mm512_mul_epu32(a, b),
                _mm512_mul_epu32(Avx512::odd_lanes(a), Avx512::odd_lanes(b))};
    }
    static Sums accumulate(Sums sums, Sums products) {
        return {_mm512_add_epi64(sums.even, products.even),
                _mm512_add_epi64(sums.odd, products.odd)};
    }
    // The sums are below 2^49, well within q * 2^32, so one Montgomery reduction takes each
    // to sum / 2^32 mod q, and a product by 2^32 undoes the division.
    static Vector reduce(Sums sums) {
        return Avx512::times(
            Avx512::join_reduced(Avx512::reduce_wide(sums.even), Avx512::reduce_wide(sums.odd)),
            Avx512::broadcast(montgomery_form(montgomery_form(1))));
    }
};

}  // namespace

bool avx512_compiled() {
    return true;
}

std::size_t sample_uniform_avx512(const std::uint8_t* block, std::uint32_t* out,
                                  std::size_t& filled) {
    // Candidate k's three bytes start at byte 3k: in 32-bit word 3k / 4 at bit 8 * (3k % 4),
    // running on into the next word; both words are moved to lane k and shifted together.
    const __m512i first = _mm512_setr_epi32(0, 0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11);
    const __m512i second = _mm512_add_epi32(first, _mm512_set1_epi32(1));
    const __m512i shifts =
        _mm512_setr_epi32(0, 24, 16, 8, 0, 24, 16, 8, 0, 24, 16, 8, 0, 24, 16, 8);
    const __m512i back_shifts = _mm512_sub_epi32(_mm512_set1_epi32(32), shifts);
    const __m512i low_bits = _mm512_set1_epi32(0x7fffff);
    const __m512i q = _mm512_set1_epi32(kQ);
    std::size_t at = 0;
    // Sixteen candidates (48 bytes) a step, the block's last 24 bytes as eight.
    while (at + 24 <= kSampleBlockBytes) {
        const bool whole = at + 48 <= kSampleBlockBytes;
        const std::size_t candidates = whole ? 16 : 8;
        if (filled + candidates > kN) break;
        const __m512i words = _mm512_loadu_si512(block + at);
        const __m512i values = _mm512_and_si512(
            _mm512_or_si512(
                _mm512_srlv_epi32(_mm512_permutexvar_epi32(first, words), shifts),
                _mm512_sllv_epi32(_mm512_permutexvar_epi32(second, words), back_shifts)),
            low_bits);
        const __mmask16 accepted = _mm512_mask_cmplt_epu32_mask(whole ? 0xffff : 0x00ff, values, q);
        // Packed in the register and stored under a mask: compressing straight to memory
        // is many times slower on some processors.
        const unsigned count =
            static_cast<unsigned>(std::popcount(static_cast<unsigned>(accepted)));
        _mm512_mask_storeu_epi32(out + filled, static_cast<__mmask16>((1u << count) - 1),
                                 _mm512_maskz_compress_epi32(accepted, values));
        filled += count;
        at += 3 * candidates;
    }
    return at;
}

void ntt_avx512(std::uint32_t* polys, std::size_t count, bool inverse) {
    mldsa65::VectorTransform<Avx512>::transform(polys, count, inverse);
}

void row_product_minus_avx512(std::uint32_t* out, const std::uint32_t* a, const std::uint32_t* b,
                              std::size_t count, const std::uint32_t* c, const std::uint32_t* d) {
    mldsa65::row_product_minus_lanes<Avx512Products>(out, a, b, count, c, d);
}

#else

bool avx512_compiled() {
    return false;
}

std::size_t sample_uniform_avx512(const std::uint8_t*, std::uint32_t*, std::size_t&) {
    return 0;
}

void ntt_avx512(std::uint32_t*, std::size_t, bool) {}

void row_product_minus_avx512(std::uint32_t*, const std::uint32_t*, const std::uint32_t*,
                              std::size_t, const std::uint32_t*, const std::uint32_t*) {}

#endif

}  // namespace vorn::mldsa65_paths
