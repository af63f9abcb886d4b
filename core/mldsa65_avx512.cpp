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

using mldsa65::kQInverse;
using mldsa65::montgomery_form;

constexpr std::size_t kLanes = 16;
constexpr std::size_t kSmallLayers = 4;

// Which of a vector pair's 32 coefficients (0-15 in the first vector, 16-31 in the
// second) each of the 32 lanes of two vectors holds: in memory's order, or as a small
// layer's lower and upper halves, each lower position with the bit of the layer's span
// clear, in order.
using Arrangement = std::array<std::size_t, 2 * kLanes>;

constexpr Arrangement arrangement(int layer) {
    Arrangement positions{};
    for (std::size_t i = 0; i < 2 * kLanes; ++i) positions[i] = i;
    if (layer < 0) return positions;
    const std::size_t span = (kLanes / 2) >> layer;
    std::size_t slot = 0;
    for (std::size_t position = 0; position < 2 * kLanes; ++position) {
        if (position & span) continue;
        positions[slot] = position;
        positions[kLanes + slot] = position + span;
        ++slot;
    }
    return positions;
}

// The two-register permutation (indices 0-15 from the first register, 16-31 from the
// second) from one arrangement (-1: memory's order, else a small layer's) to another.
struct Move {
    std::array<std::int32_t, kLanes> first, second;
};

constexpr Move make_move(int from, int to) {
    const Arrangement source = arrangement(from), target = arrangement(to);
    std::array<std::int32_t, 2 * kLanes> lane_of{};
    for (std::size_t lane = 0; lane < 2 * kLanes; ++lane) {
        lane_of[source[lane]] = static_cast<std::int32_t>(lane);
    }
    Move move{};
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        move.first[lane] = lane_of[target[lane]];
        move.second[lane] = lane_of[target[kLanes + lane]];
    }
    return move;
}

// Into each small layer from the one before it (layer 0: from memory's order), and back.
constexpr std::array<Move, kSmallLayers> kIntoLayer = {make_move(-1, 0), make_move(0, 1),
                                                       make_move(1, 2), make_move(2, 3)};
constexpr std::array<Move, kSmallLayers> kOutOfLayer = {make_move(0, -1), make_move(1, 0),
                                                        make_move(2, 1), make_move(3, 2)};
constexpr Move kNaturalToLast = make_move(-1, kSmallLayers - 1);
constexpr Move kLastToNatural = make_move(kSmallLayers - 1, -1);

// One polynomial is 16 vectors of 16 consecutive coefficients (see VectorTransform), all
// held in registers at once; the small layers move coefficients through two-register
// permutations.
struct Avx512 {
    using Vector = __m512i;
    static constexpr std::size_t kLanes = mldsa65_paths::kLanes;
    static constexpr std::size_t kGroup = 16;
    struct Pair {
        Vector first, second;
    };

    static Vector broadcast(std::int32_t value) { return _mm512_set1_epi32(value); }
    static Vector broadcast(std::uint32_t value) {
        return broadcast(static_cast<std::int32_t>(value));
    }
    static Vector load(const std::uint32_t* values) { return _mm512_loadu_si512(values); }
    static Vector load(const std::int32_t* values) { return _mm512_loadu_si512(values); }
    static void store(std::uint32_t* out, Vector values) { _mm512_storeu_si512(out, values); }
    static Vector add(Vector a, Vector b) { return _mm512_add_epi32(a, b); }
    static Vector subtract(Vector a, Vector b) { return _mm512_sub_epi32(a, b); }
    static Vector odd_to_even(Vector a) {
        return _mm512_castps_si512(_mm512_movehdup_ps(_mm512_castsi512_ps(a)));
    }

    // The product of VectorTransform, as on AVX2.
    static Vector times(Vector a, Vector value, Vector quotient, Vector odd_quotient) {
        const Vector even_high = odd_to_even(_mm512_mul_epi32(a, quotient));
        const Vector odd_high = _mm512_mul_epi32(odd_to_even(a), odd_quotient);
        const Vector high = _mm512_mask_blend_epi32(0xaaaa, even_high, odd_high);
        // GCC would turn a product by the known q into shifts and adds, which cost more.
        Vector q = broadcast(kQ);
        asm("" : "+x"(q));
        return _mm512_sub_epi32(_mm512_mullo_epi32(a, value), _mm512_mullo_epi32(high, q));
    }

    // The reductions of the AVX2 path.
    static Vector reduce(Vector x) {
        const Vector shifted = _mm512_add_epi32(x, broadcast(16 * kQ));
        const Vector high = _mm512_srli_epi32(shifted, 23);
        const Vector low = _mm512_and_si512(shifted, broadcast((1 << 23) - 1));
        const Vector folded =
            _mm512_add_epi32(low, _mm512_sub_epi32(_mm512_slli_epi32(high, 13), high));
        return _mm512_min_epu32(folded, _mm512_sub_epi32(folded, broadcast(kQ)));
    }
    static Vector reduce_product(Vector x) {
        const Vector q = broadcast(kQ);
        return _mm512_min_epu32(_mm512_min_epu32(x, _mm512_add_epi32(x, q)),
                                _mm512_sub_epi32(x, q));
    }

    static constexpr std::size_t lower_position(std::size_t layer, std::size_t slot) {
        return arrangement(static_cast<int>(layer))[slot];
    }
    static Pair apply(const Move& move, Vector first, Vector second) {
        return {_mm512_permutex2var_epi32(first, load(move.first.data()), second),
                _mm512_permutex2var_epi32(first, load(move.second.data()), second)};
    }
    static Pair to_form(std::size_t layer, Vector first, Vector second) {
        return apply(kIntoLayer[layer], first, second);
    }
    static Pair from_form(std::size_t layer, Vector lower, Vector upper) {
        return apply(kOutOfLayer[layer], lower, upper);
    }
    static Pair natural_to_last(Vector first, Vector second) {
        return apply(kNaturalToLast, first, second);
    }
    static Pair last_to_natural(Vector lower, Vector upper) {
        return apply(kLastToNatural, lower, upper);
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
};

// 2^32 mod q, by which a product undoes a Montgomery reduction's division.
constexpr mldsa65::ConstantFactor kTwoTo32 = mldsa65::constant_factor(montgomery_form(1));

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
        return Avx512::reduce_product(mldsa65::VectorTransform<Avx512>::times(
            Avx512::join_reduced(Avx512::reduce_wide(sums.even), Avx512::reduce_wide(sums.odd)),
            kTwoTo32));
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

void use_hints_avx512(const std::uint32_t* w, const bool* hints, std::uint8_t* packed) {
    // r1 as on AVX2: floor((r + gamma2 - 1) / 2^9) * 32801 / 2^25.
    static_assert(2 * kGamma2 == 1023 << 9 && (kQ + kGamma2) >> 9 < 1 << 15);
    const __m512i gamma2_less_1 = _mm512_set1_epi32(kGamma2 - 1);
    const __m512i reciprocal = _mm512_set1_epi32(32801);
    const __m512i alpha = _mm512_set1_epi32(2 * kGamma2);
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i fifteen = _mm512_set1_epi32(15);
    for (std::size_t n = 0; n < kN; n += kLanes) {
        const __m512i r = _mm512_loadu_si512(w + n);
        const __m512i r1 = _mm512_srli_epi32(
            _mm512_mullo_epi32(_mm512_srli_epi32(_mm512_add_epi32(r, gamma2_less_1), 9),
                               reciprocal),
            25);
        const __m512i r0 = _mm512_sub_epi32(r, _mm512_mullo_epi32(r1, alpha));
        const __m512i hint =
            _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hints + n)));
        // A hint moves r1 up by one where r0 > 0, else down by one (15 mod 16).
        const __m512i step = _mm512_mask_blend_epi32(
            _mm512_cmpgt_epi32_mask(r0, _mm512_setzero_si512()), fifteen, one);
        const __m512i high = _mm512_and_si512(
            _mm512_mask_add_epi32(r1, _mm512_test_epi32_mask(hint, hint), r1, step), fifteen);
        // Each odd lane's four bits beside its even neighbour's, then the low byte of each
        // 64-bit lane.
        const __m512i pairs = _mm512_or_si512(high, _mm512_srli_epi64(high, 28));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(packed + n / 2), _mm512_cvtepi64_epi8(pairs));
    }
}

bool decode_response_avx512(const std::uint8_t* packed, std::uint32_t* out) {
    // Sixteen 20-bit values are ten 32-bit words: value k starts in word 20k / 32 at bit
    // 20k % 32 and runs on into the next word; both are moved to lane k and shifted
    // together (a shift by 32 or more gives zero).
    constexpr auto kFirstWord = [] {
        std::array<std::int32_t, kLanes> words{};
        for (std::size_t k = 0; k < kLanes; ++k) words[k] = static_cast<std::int32_t>(20 * k / 32);
        return words;
    }();
    constexpr auto kShift = [] {
        std::array<std::int32_t, kLanes> shifts{};
        for (std::size_t k = 0; k < kLanes; ++k) shifts[k] = static_cast<std::int32_t>(20 * k % 32);
        return shifts;
    }();
    const __m512i first = _mm512_loadu_si512(kFirstWord.data());
    const __m512i second = _mm512_add_epi32(first, _mm512_set1_epi32(1));
    const __m512i shifts = _mm512_loadu_si512(kShift.data());
    const __m512i back_shifts = _mm512_sub_epi32(_mm512_set1_epi32(32), shifts);
    const __m512i low_bits = _mm512_set1_epi32((1 << 20) - 1);
    const __m512i gamma1 = _mm512_set1_epi32(kGamma1);
    const __m512i largest = _mm512_set1_epi32(kGamma1 - kBeta - 1);
    const __m512i q = _mm512_set1_epi32(kQ);
    __mmask16 too_large = 0;
    for (std::size_t n = 0; n < kN; n += kLanes, packed += 40) {
        // Ten words exactly: the masked load reads nothing past them.
        const __m512i words = _mm512_maskz_loadu_epi32(0x03ff, packed);
        const __m512i values = _mm512_and_si512(
            _mm512_or_si512(
                _mm512_srlv_epi32(_mm512_permutexvar_epi32(first, words), shifts),
                _mm512_sllv_epi32(_mm512_permutexvar_epi32(second, words), back_shifts)),
            low_bits);
        const __m512i z = _mm512_sub_epi32(gamma1, values);
        too_large |= _mm512_cmpgt_epi32_mask(_mm512_abs_epi32(z), largest);
        _mm512_storeu_si512(
            out + n,
            _mm512_mask_add_epi32(z, _mm512_cmplt_epi32_mask(z, _mm512_setzero_si512()), z, q));
    }
    return too_large == 0;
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

void use_hints_avx512(const std::uint32_t*, const bool*, std::uint8_t*) {}

bool decode_response_avx512(const std::uint8_t*, std::uint32_t*) {
    return false;
}

#endif

}  // namespace vorn::mldsa65_paths
