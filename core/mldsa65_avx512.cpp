// Compiled with AVX-512 (foundation) enabled (see the top-level build file); called only
// after the processor was seen to support it.
#include "core/mldsa65_paths.hpp"

#include <utility>

#if defined(__AVX512F__)
// GCC 12's own AVX-512 intrinsics fill unused operands with a deliberately undefined
// register, which its uninitialised-value warning then reports from inside the header.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <array>

#include "core/mldsa65_ntt.hpp"
#endif

namespace vorn::mldsa65_paths {

#if defined(__AVX512F__)

namespace {

using mldsa65::kN;
using mldsa65::kQ;
using mldsa65::kZetas;

// One polynomial is 16 vectors of 16 consecutive coefficients, so a single polynomial fills
// the lanes (the eight-polynomial layout of the AVX2 path would leave most of 16 lanes idle
// in batches of six). Transform layers whose butterflies span 16 coefficients or more pair
// whole vectors; the last four pair coefficients inside a vector pair and go through
// two-register permutations.
using Vector = __m512i;
constexpr std::size_t kLanes = 16;
constexpr std::size_t kVectors = kN / kLanes;
constexpr std::size_t kSmallLayers = 4;  // butterfly spans 8, 4, 2, 1

// q^-1 mod 2^32, for Montgomery reduction.
constexpr std::uint32_t kQInverse = 58728449;
static_assert(static_cast<std::uint32_t>(kQ * kQInverse) == 1);

// value * 2^32 mod q: the form a Montgomery product takes its constant factor in.
constexpr std::uint32_t montgomery(std::uint32_t value) {
    return static_cast<std::uint32_t>((std::uint64_t{value} << 32) % kQ);
}

Vector broadcast(std::uint32_t value) {
    return _mm512_set1_epi32(static_cast<int>(value));
}

// Every lane reduced from (-q, 2q) into [0, q): whichever of x and x - q (or x + q) is
// smaller as an unsigned number is the one in range.
Vector add(Vector a, Vector b) {
    const Vector sum = _mm512_add_epi32(a, b);
    return _mm512_min_epu32(sum, _mm512_sub_epi32(sum, broadcast(kQ)));
}

Vector subtract(Vector a, Vector b) {
    const Vector difference = _mm512_sub_epi32(a, b);
    return _mm512_min_epu32(difference, _mm512_add_epi32(difference, broadcast(kQ)));
}

// Montgomery reduction of 64-bit lanes below q * 2^32: (x - t * q) / 2^32 with t = x * q^-1
// mod 2^32, which is x / 2^32 mod q in (-q, q), in the low half of each lane.
Vector reduce_wide(Vector x) {
    const Vector t = _mm512_mul_epu32(x, broadcast(kQInverse));
    return _mm512_srai_epi64(_mm512_sub_epi64(x, _mm512_mul_epu32(t, broadcast(kQ))), 32);
}

// The even lanes' 64-bit values and the odd lanes' back into 16 lanes of 32 bits, from
// (-q, q) into [0, q).
Vector join_reduced(Vector even, Vector odd) {
    const Vector joined = _mm512_mask_blend_epi32(0xaaaa, even, _mm512_slli_epi64(odd, 32));
    return _mm512_min_epu32(joined, _mm512_add_epi32(joined, broadcast(kQ)));
}

Vector odd_lanes(Vector a) {
    return _mm512_srli_epi64(a, 32);
}

// a * b mod q for b given in Montgomery form (montgomery(c) multiplies by c).
Vector times(Vector a, Vector b) {
    return join_reduced(reduce_wide(_mm512_mul_epu32(a, b)),
                        reduce_wide(_mm512_mul_epu32(odd_lanes(a), odd_lanes(b))));
}

// For a small layer (span 8 >> layer) over a vector pair (coefficients 0-15 in the first,
// 16-31 in the second): which of the 32 positions the butterflies' lower and upper halves
// take, in order, and the way back. Permutation indices 0-15 pick from the first register,
// 16-31 from the second.
struct SmallLayer {
    std::array<std::int32_t, kLanes> lower, upper, back_first, back_second;
};

constexpr SmallLayer make_small_layer(std::size_t span) {
    SmallLayer layer{};
    std::array<std::int32_t, 2 * kLanes> back{};
    std::size_t slot = 0;
    for (std::int32_t position = 0; position < 2 * static_cast<std::int32_t>(kLanes); ++position) {
        if (position & static_cast<std::int32_t>(span)) continue;
        layer.lower[slot] = position;
        layer.upper[slot] = position + static_cast<std::int32_t>(span);
        back[position] = static_cast<std::int32_t>(slot);
        back[position + span] = static_cast<std::int32_t>(kLanes + slot);
        ++slot;
    }
    for (std::size_t i = 0; i < kLanes; ++i) {
        layer.back_first[i] = back[i];
        layer.back_second[i] = back[kLanes + i];
    }
    return layer;
}

constexpr std::array<SmallLayer, kSmallLayers> kSmallLayerOrder = {
    make_small_layer(8), make_small_layer(4), make_small_layer(2), make_small_layer(1)};

// The factor of each lower-half slot of each vector pair in each small layer, in Montgomery
// form: the forward transform's zeta^BitRev8(m) and the inverse's -zeta^BitRev8(m), with m
// numbered as the one-lane transform numbers its blocks.
using SmallLayerZetas =
    std::array<std::array<std::array<std::uint32_t, kLanes>, kVectors / 2>, kSmallLayers>;

constexpr SmallLayerZetas make_small_layer_zetas(bool inverse) {
    SmallLayerZetas zetas{};
    for (std::size_t layer = 0; layer < kSmallLayers; ++layer) {
        const std::size_t span = 8 >> layer;
        for (std::size_t pair = 0; pair < kVectors / 2; ++pair) {
            for (std::size_t slot = 0; slot < kLanes; ++slot) {
                const std::size_t block =
                    (2 * kLanes * pair +
                     static_cast<std::size_t>(kSmallLayerOrder[layer].lower[slot])) /
                    (2 * span);
                zetas[layer][pair][slot] = inverse ? montgomery(kQ - kZetas[kN / span - 1 - block])
                                                   : montgomery(kZetas[kN / (2 * span) + block]);
            }
        }
    }
    return zetas;
}

constexpr SmallLayerZetas kForwardZetas = make_small_layer_zetas(false);
constexpr SmallLayerZetas kInverseZetas = make_small_layer_zetas(true);

Vector load(const std::int32_t* values) {
    return _mm512_loadu_si512(values);
}

Vector load(const std::uint32_t* values) {
    return _mm512_loadu_si512(values);
}

// One of the last layers, whose butterflies pair coefficients of one vector pair: the pair
// is split into its lower and upper halves by the layer's order, `butterfly` (lower, upper,
// pair) gives the new halves, and they are put back in place.
template <typename Butterfly>
void small_layer(Vector* w, std::size_t layer, Butterfly butterfly) {
    const SmallLayer& order = kSmallLayerOrder[layer];
    for (std::size_t pair = 0; pair < kVectors / 2; ++pair) {
        Vector& first = w[2 * pair];
        Vector& second = w[2 * pair + 1];
        const Vector lower = _mm512_permutex2var_epi32(first, load(order.lower.data()), second);
        const Vector upper = _mm512_permutex2var_epi32(first, load(order.upper.data()), second);
        const auto [new_lower, new_upper] = butterfly(lower, upper, pair);
        first = _mm512_permutex2var_epi32(new_lower, load(order.back_first.data()), new_upper);
        second = _mm512_permutex2var_epi32(new_lower, load(order.back_second.data()), new_upper);
    }
}

void forward(Vector* w) {
    std::size_t m = 0;
    for (std::size_t span = kVectors / 2; span >= 1; span /= 2) {
        for (std::size_t start = 0; start < kVectors; start += 2 * span) {
            const Vector zeta = broadcast(montgomery(kZetas[++m]));
            for (std::size_t j = start; j < start + span; ++j) {
                const Vector t = times(w[j + span], zeta);
                w[j + span] = subtract(w[j], t);
                w[j] = add(w[j], t);
            }
        }
    }
    for (std::size_t layer = 0; layer < kSmallLayers; ++layer) {
        small_layer(w, layer, [&](Vector lower, Vector upper, std::size_t pair) {
            const Vector t = times(upper, load(kForwardZetas[layer][pair].data()));
            return std::pair{add(lower, t), subtract(lower, t)};
        });
    }
}

void inverse(Vector* w) {
    for (std::size_t layer = kSmallLayers; layer-- > 0;) {
        small_layer(w, layer, [&](Vector lower, Vector upper, std::size_t pair) {
            return std::pair{add(lower, upper), times(subtract(lower, upper),
                                                      load(kInverseZetas[layer][pair].data()))};
        });
    }
    for (std::size_t span = 1; span < kVectors; span *= 2) {
        for (std::size_t start = 0; start < kVectors; start += 2 * span) {
            // The one-lane transform's block number m for this block of 32 * span
            // coefficients, counted down as it counts them.
            const std::size_t m = kN / (kLanes * span) - 1 - start / (2 * span);
            const Vector minus_zeta = broadcast(montgomery(kQ - kZetas[m]));
            for (std::size_t j = start; j < start + span; ++j) {
                const Vector t = w[j];
                w[j] = add(t, w[j + span]);
                w[j + span] = times(subtract(t, w[j + span]), minus_zeta);
            }
        }
    }
    const Vector scale = broadcast(montgomery(mldsa65::kInverseOf256));
    for (std::size_t j = 0; j < kVectors; ++j) w[j] = times(w[j], scale);
}

struct Avx512Products {
    static constexpr std::size_t kWidth = kLanes;
    struct Sums {
        Vector even, odd;
    };
    static Vector load(const std::uint32_t* values) { return _mm512_loadu_si512(values); }
    static void store(std::uint32_t* out, Vector values) { _mm512_storeu_si512(out, values); }
    static Vector minus_from_q(Vector x) { return _mm512_sub_epi32(broadcast(kQ), x); }
    static Sums multiply(Vector a, Vector b) {
        return {_mm512_mul_epu32(a, b), _mm512_mul_epu32(odd_lanes(a), odd_lanes(b))};
    }
    static Sums accumulate(Sums sums, Sums products) {
        return {_mm512_add_epi64(sums.even, products.even),
                _mm512_add_epi64(sums.odd, products.odd)};
    }
    // The sums are below 2^49, well within q * 2^32, so one Montgomery reduction takes each
    // to sum / 2^32 mod q, and a product by 2^32 undoes the division.
    static Vector reduce(Sums sums) {
        return times(join_reduced(reduce_wide(sums.even), reduce_wide(sums.odd)),
                     broadcast(montgomery(montgomery(1))));
    }
};

}  // namespace

bool avx512_compiled() {
    return true;
}

void ntt_avx512(std::uint32_t* polys, std::size_t count, bool inverse_transform) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t* poly = polys + i * kN;
        Vector w[kVectors];
        for (std::size_t j = 0; j < kVectors; ++j) w[j] = load(poly + j * kLanes);
        if (inverse_transform) {
            inverse(w);
        } else {
            forward(w);
        }
        for (std::size_t j = 0; j < kVectors; ++j) _mm512_storeu_si512(poly + j * kLanes, w[j]);
    }
}

void row_product_minus_avx512(std::uint32_t* out, const std::uint32_t* a, const std::uint32_t* b,
                              std::size_t count, const std::uint32_t* c, const std::uint32_t* d) {
    mldsa65::row_product_minus_lanes<Avx512Products>(out, a, b, count, c, d);
}

#else

bool avx512_compiled() {
    return false;
}

void ntt_avx512(std::uint32_t*, std::size_t, bool) {}

void row_product_minus_avx512(std::uint32_t*, const std::uint32_t*, const std::uint32_t*,
                              std::size_t, const std::uint32_t*, const std::uint32_t*) {}

#endif

}  // namespace vorn::mldsa65_paths
