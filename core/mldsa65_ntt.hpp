#pragma once

// The number-theoretic transform of ML-DSA-65: ntt_lanes and inverse_ntt_lanes for the
// portable path, one coefficient at a time, and VectorTransform, the same butterflies over
// whole vectors of coefficients, for the vector paths; the matrix row product for the vector
// paths. Included only by mldsa65_poly.cpp and the vector path files; everything here has
// internal linkage, so a vector file's copy can never stand in for the portable one.
//
// For ntt_lanes, Lanes::Lane holds one coefficient, always reduced into [0, q). Lanes
// provides add, subtract, times (a lane by a Lanes::Constant) and constant(value in [0, q)),
// which makes the Constant form it multiplies by.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/mldsa65_poly.hpp"

namespace vorn::mldsa65 {
namespace {

// The primitive 512th root of unity that defines the transform.
constexpr std::uint32_t kZeta = 1753;
// 256^-1 mod q: the inverse transform's final scaling.
constexpr std::uint32_t kInverseOf256 = 8347681;

constexpr std::uint32_t multiply_mod_q(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::uint32_t>(std::uint64_t{a} * b % kQ);
}

// zetas[m] = zeta^BitRev8(m) mod q.
constexpr std::array<std::uint32_t, kN> make_zetas() {
    std::array<std::uint32_t, kN> powers{};
    powers[0] = 1;
    for (std::size_t i = 1; i < kN; ++i) powers[i] = multiply_mod_q(powers[i - 1], kZeta);
    std::array<std::uint32_t, kN> zetas{};
    for (std::uint32_t m = 0; m < kN; ++m) {
        std::uint32_t reversed = 0;
        for (int bit = 0; bit < 8; ++bit) reversed |= ((m >> bit) & 1) << (7 - bit);
        zetas[m] = powers[reversed];
    }
    return zetas;
}
constexpr std::array<std::uint32_t, kN> kZetas = make_zetas();

template <typename Lanes>
inline void ntt_lanes(typename Lanes::Lane* w) {
    std::size_t m = 0;
    for (std::size_t len = 128; len >= 1; len /= 2) {
        for (std::size_t start = 0; start < kN; start += 2 * len) {
            const auto zeta = Lanes::constant(kZetas[++m]);
            for (std::size_t j = start; j < start + len; ++j) {
                const auto t = Lanes::times(w[j + len], zeta);
                w[j + len] = Lanes::subtract(w[j], t);
                w[j] = Lanes::add(w[j], t);
            }
        }
    }
}

template <typename Lanes>
inline void inverse_ntt_lanes(typename Lanes::Lane* w) {
    std::size_t m = kN;
    for (std::size_t len = 1; len < kN; len *= 2) {
        for (std::size_t start = 0; start < kN; start += 2 * len) {
            const auto minus_zeta = Lanes::constant(kQ - kZetas[--m]);
            for (std::size_t j = start; j < start + len; ++j) {
                const auto t = w[j];
                w[j] = Lanes::add(t, w[j + len]);
                w[j + len] = Lanes::times(Lanes::subtract(t, w[j + len]), minus_zeta);
            }
        }
    }
    const auto scale = Lanes::constant(kInverseOf256);
    for (std::size_t j = 0; j < kN; ++j) w[j] = Lanes::times(w[j], scale);
}

// value * 2^32 mod q: the form a Montgomery product takes its constant factor in.
constexpr std::uint32_t montgomery_form(std::uint32_t value) {
    return static_cast<std::uint32_t>((std::uint64_t{value} << 32) % kQ);
}

// q^-1 mod 2^32, for Montgomery reduction.
constexpr std::uint32_t kQInverse = 58728449;
static_assert(static_cast<std::uint32_t>(kQ * kQInverse) == 1);

// A constant factor of the vector paths' products: c taken into (-q / 2, q / 2], and
// floor(c * 2^32 / q), from which the product's quotient by q is estimated (see
// VectorTransform).
struct ConstantFactor {
    std::int32_t value, quotient;
};

constexpr ConstantFactor constant_factor(std::uint32_t c) {
    const std::int64_t value = c > kQ / 2 ? std::int64_t{c} - kQ : std::int64_t{c};
    const std::int64_t scaled = value * (std::int64_t{1} << 32);
    // Division rounds toward zero; the quotient is wanted rounded down.
    const std::int64_t quotient = scaled / kQ - (scaled % kQ < 0 ? 1 : 0);
    return {static_cast<std::int32_t>(value), static_cast<std::int32_t>(quotient)};
}

// constant_factor of every zeta^BitRev8(m), and of its negative.
constexpr auto make_zeta_factors(bool negative) {
    std::array<ConstantFactor, kN> factors{};
    for (std::size_t m = 0; m < kN; ++m) {
        factors[m] = constant_factor(negative ? kQ - kZetas[m] : kZetas[m]);
    }
    return factors;
}
constexpr std::array<ConstantFactor, kN> kZetaFactors = make_zeta_factors(false);
constexpr std::array<ConstantFactor, kN> kMinusZetaFactors = make_zeta_factors(true);

// The transform for the vector paths over whole polynomials, Ops::kLanes consecutive
// coefficients to a vector, so one polynomial fills every lane and nothing is transposed.
// Layers whose butterflies span a vector or more pair whole vectors; the last
// log2(kLanes) ("small" layers) pair coefficients inside a pair of neighbouring vectors,
// which Ops rearranges into a lower and an upper half, the butterflies' two inputs lane by
// lane, and keeps arranged that way from one small layer to the next.
//
// Coefficients are signed and reduced lazily inside the transform; only its boundary keeps
// them in [0, q), which the key cache, the row products and use_hint rely on. The product
// of a (|a| < 2^31) by a constant c of ConstantFactor is a * c - h * q with
// h = floor(a * c' / 2^32), c' = floor(c * 2^32 / q) = c * 2^32 / q - d (d in [0, 1)):
// a * c / q - h is the fraction of a * c' / 2^32, in [0, 1), plus a * d / 2^32, in
// (-1/2, 1/2), so the product is in (-q / 2, 3q / 2). Both products wrap modulo 2^32, but
// their difference is that small and so exact.
//  - Forward: inputs in [0, q); a layer adds or subtracts one such product to each
//    coefficient, so after eight layers every coefficient is in (-12q, 13q), which
//    Ops::reduce brings back.
//  - Inverse: a layer's sums and differences at most double the largest magnitude, from
//    q - 1, and its products stay below 3q / 2 < 2 (q - 1), so after seven layers every
//    coefficient is at most 128 (q - 1) in magnitude and the last layer's sums at most 256 (q - 1)
//    = 2,145,386,496, below 2^31. The last layer multiplies both its outputs, by 256^-1 and by
//    -zeta * 256^-1, which leaves them in (-q / 2, 3q / 2) for Ops::reduce_product.
//
// The vectors of a group (Ops::kGroup of them, as many as the registers hold with room to
// work) go through as many layers as pair them only with each other before going back to
// memory: first the layers of the largest spans on every kStride-th vector, then the
// rest on consecutive vectors.
//
// Ops provides Vector, kLanes, kGroup, Pair (two Vectors, first and second), broadcast,
// load and store (of uint32 or int32 lanes), add and subtract (wrapping), times(a, value,
// quotient, and the quotient with the odd lanes' quotients at the even positions) for the
// product above, reduce (from (-12q, 13q) into [0, q)), reduce_product (from (-q, 2q) into
// [0, q)), and for the small layers: to_form(layer, first, second), which
// takes the halves of layer - 1 (of layer 0: a pair of vectors as they lie in memory) to the
// halves of `layer`, from_form(layer, lower, upper) its way back, natural_to_last and
// last_to_natural between a pair in memory's order and the last small layer's halves, and a
// constexpr lower_position(layer, slot): which of the pair's 2 * kLanes coefficients the
// lower half's slot holds in that layer (its partner is span_of(layer) on).
template <typename Ops>
struct VectorTransform {
    using Vector = typename Ops::Vector;
    using Pair = typename Ops::Pair;
    static constexpr std::size_t kLanes = Ops::kLanes;
    static constexpr std::size_t kVectors = kN / kLanes;
    static constexpr std::size_t kGroup = Ops::kGroup;
    static constexpr std::size_t kStride = kVectors / kGroup;
    static constexpr std::size_t kSmallLayers = std::countr_zero(kLanes);

    static constexpr std::size_t span_of(std::size_t layer) { return (kLanes / 2) >> layer; }

    // The one-lane transforms' block numbers m (see ntt_lanes, inverse_ntt_lanes) of block
    // `block` of the layer whose butterflies span `span` coefficients.
    static constexpr std::size_t forward_block(std::size_t span, std::size_t block) {
        return kN / (2 * span) + block;
    }
    static constexpr std::size_t inverse_block(std::size_t span, std::size_t block) {
        return kN / span - 1 - block;
    }

    // A factor for every lane of a small layer's lower half; the odd lanes' quotients again
    // at the even positions, where the product of the odd lanes looks for them.
    struct LaneFactors {
        std::array<std::int32_t, kLanes> value, quotient, odd_quotient;
    };
    using SmallLayerFactors = std::array<std::array<LaneFactors, kVectors / 2>, kSmallLayers>;

    static constexpr SmallLayerFactors make_small_layer_factors(bool inverse) {
        SmallLayerFactors factors{};
        for (std::size_t layer = 0; layer < kSmallLayers; ++layer) {
            const std::size_t span = span_of(layer);
            for (std::size_t pair = 0; pair < kVectors / 2; ++pair) {
                LaneFactors& lanes = factors[layer][pair];
                for (std::size_t slot = 0; slot < kLanes; ++slot) {
                    const std::size_t block =
                        (2 * kLanes * pair + Ops::lower_position(layer, slot)) / (2 * span);
                    const ConstantFactor factor =
                        inverse ? kMinusZetaFactors[inverse_block(span, block)]
                                : kZetaFactors[forward_block(span, block)];
                    lanes.value[slot] = factor.value;
                    lanes.quotient[slot] = factor.quotient;
                }
                for (std::size_t slot = 0; slot < kLanes; slot += 2) {
                    lanes.odd_quotient[slot] = lanes.quotient[slot + 1];
                }
            }
        }
        return factors;
    }
    static constexpr SmallLayerFactors kForwardFactors = make_small_layer_factors(false);
    static constexpr SmallLayerFactors kInverseFactors = make_small_layer_factors(true);

    static Vector times(Vector a, ConstantFactor factor) {
        const Vector quotient = Ops::broadcast(factor.quotient);
        return Ops::times(a, Ops::broadcast(factor.value), quotient, quotient);
    }
    static Vector times(Vector a, const LaneFactors& factors) {
        return Ops::times(a, Ops::load(factors.value.data()), Ops::load(factors.quotient.data()),
                          Ops::load(factors.odd_quotient.data()));
    }

    static void forward_butterfly(Vector& lower, Vector& upper, const auto& factor) {
        const Vector t = times(upper, factor);
        upper = Ops::subtract(lower, t);
        lower = Ops::add(lower, t);
    }
    static void inverse_butterfly(Vector& lower, Vector& upper, const auto& factor) {
        const Vector sum = Ops::add(lower, upper);
        upper = times(Ops::subtract(lower, upper), factor);
        lower = sum;
    }

    // The layers of spans kVectors / 2 down to kStride vectors over the group of vectors
    // first, first + kStride, ...; the group's element i is vector first + i * kStride.
    static void forward_wide_layers(Vector* group) {
#pragma GCC unroll 16
        for (std::size_t span = kGroup / 2; span >= 1; span /= 2) {
#pragma GCC unroll 16
            for (std::size_t start = 0; start < kGroup; start += 2 * span) {
                const ConstantFactor factor =
                    kZetaFactors[forward_block(span * kStride * kLanes, start / (2 * span))];
#pragma GCC unroll 16
                for (std::size_t j = start; j < start + span; ++j) {
                    forward_butterfly(group[j], group[j + span], factor);
                }
            }
        }
    }

    // The rest over the consecutive vectors from `first` on: the layers of spans below
    // kStride vectors, then the small layers, then back into [0, q).
    static void forward_narrow_layers(Vector* group, std::size_t first) {
#pragma GCC unroll 16
        for (std::size_t span = kStride / 2; span >= 1; span /= 2) {
#pragma GCC unroll 16
            for (std::size_t start = 0; start < kGroup; start += 2 * span) {
                const ConstantFactor factor =
                    kZetaFactors[forward_block(span * kLanes, (first + start) / (2 * span))];
#pragma GCC unroll 16
                for (std::size_t j = start; j < start + span; ++j) {
                    forward_butterfly(group[j], group[j + span], factor);
                }
            }
        }
        // Layer by layer over the group's pairs, so that the pairs' independent work lies
        // side by side for the processor to overlap.
        Pair halves[kGroup / 2];
#pragma GCC unroll 16
        for (std::size_t i = 0; i < kGroup / 2; ++i) halves[i] = {group[2 * i], group[2 * i + 1]};
#pragma GCC unroll 8
        for (std::size_t layer = 0; layer < kSmallLayers; ++layer) {
#pragma GCC unroll 16
            for (std::size_t i = 0; i < kGroup / 2; ++i) {
                halves[i] = Ops::to_form(layer, halves[i].first, halves[i].second);
                forward_butterfly(halves[i].first, halves[i].second,
                                  kForwardFactors[layer][first / 2 + i]);
            }
        }
#pragma GCC unroll 16
        for (std::size_t i = 0; i < kGroup / 2; ++i) {
            const Pair pair = Ops::last_to_natural(halves[i].first, halves[i].second);
            group[2 * i] = Ops::reduce(pair.first);
            group[2 * i + 1] = Ops::reduce(pair.second);
        }
    }

    static void inverse_narrow_layers(Vector* group, std::size_t first) {
        Pair halves[kGroup / 2];
#pragma GCC unroll 16
        for (std::size_t i = 0; i < kGroup / 2; ++i) {
            halves[i] = Ops::natural_to_last(group[2 * i], group[2 * i + 1]);
        }
#pragma GCC unroll 8
        for (std::size_t step = 1; step <= kSmallLayers; ++step) {
            const std::size_t layer = kSmallLayers - step;
#pragma GCC unroll 16
            for (std::size_t i = 0; i < kGroup / 2; ++i) {
                inverse_butterfly(halves[i].first, halves[i].second,
                                  kInverseFactors[layer][first / 2 + i]);
                halves[i] = Ops::from_form(layer, halves[i].first, halves[i].second);
            }
        }
#pragma GCC unroll 16
        for (std::size_t i = 0; i < kGroup / 2; ++i) {
            group[2 * i] = halves[i].first;
            group[2 * i + 1] = halves[i].second;
        }
#pragma GCC unroll 16
        for (std::size_t span = 1; span < kStride; span *= 2) {
#pragma GCC unroll 16
            for (std::size_t start = 0; start < kGroup; start += 2 * span) {
                const ConstantFactor factor =
                    kMinusZetaFactors[inverse_block(span * kLanes, (first + start) / (2 * span))];
#pragma GCC unroll 16
                for (std::size_t j = start; j < start + span; ++j) {
                    inverse_butterfly(group[j], group[j + span], factor);
                }
            }
        }
    }

    // The last layer also divides by 256, and takes every coefficient back into [0, q).
    static void inverse_wide_layers(Vector* group) {
#pragma GCC unroll 16
        for (std::size_t span = 1; span < kGroup / 2; span *= 2) {
#pragma GCC unroll 16
            for (std::size_t start = 0; start < kGroup; start += 2 * span) {
                const ConstantFactor factor =
                    kMinusZetaFactors[inverse_block(span * kStride * kLanes, start / (2 * span))];
#pragma GCC unroll 16
                for (std::size_t j = start; j < start + span; ++j) {
                    inverse_butterfly(group[j], group[j + span], factor);
                }
            }
        }
        constexpr std::size_t kSpan = kGroup / 2;
        static constexpr ConstantFactor kScale = constant_factor(kInverseOf256);
        static constexpr ConstantFactor kMinusZetaScaled = constant_factor(
            multiply_mod_q(kQ - kZetas[inverse_block(kSpan * kStride * kLanes, 0)], kInverseOf256));
#pragma GCC unroll 16
        for (std::size_t j = 0; j < kSpan; ++j) {
            const Vector sum = Ops::add(group[j], group[j + kSpan]);
            const Vector difference = Ops::subtract(group[j], group[j + kSpan]);
            group[j] = Ops::reduce_product(times(sum, kScale));
            group[j + kSpan] = Ops::reduce_product(times(difference, kMinusZetaScaled));
        }
    }

    static void load_group(Vector* group, const std::uint32_t* poly, std::size_t first,
                           std::size_t stride) {
#pragma GCC unroll 16
        for (std::size_t i = 0; i < kGroup; ++i) {
            group[i] = Ops::load(poly + (first + i * stride) * kLanes);
        }
    }
    static void store_group(std::uint32_t* poly, const Vector* group, std::size_t first,
                            std::size_t stride) {
#pragma GCC unroll 16
        for (std::size_t i = 0; i < kGroup; ++i) {
            Ops::store(poly + (first + i * stride) * kLanes, group[i]);
        }
    }

    // Where one group is the whole polynomial, it stays in registers from the first layer
    // to the last.
    static void forward(std::uint32_t* poly) {
        Vector group[kGroup];
        for (std::size_t first = 0; first < kStride; ++first) {
            load_group(group, poly, first, kStride);
            forward_wide_layers(group);
            if constexpr (kStride == 1) forward_narrow_layers(group, 0);
            store_group(poly, group, first, kStride);
        }
        if constexpr (kStride == 1) return;
        for (std::size_t first = 0; first < kVectors; first += kGroup) {
            load_group(group, poly, first, 1);
            forward_narrow_layers(group, first);
            store_group(poly, group, first, 1);
        }
    }

    static void inverse(std::uint32_t* poly) {
        Vector group[kGroup];
        if constexpr (kStride > 1) {
            for (std::size_t first = 0; first < kVectors; first += kGroup) {
                load_group(group, poly, first, 1);
                inverse_narrow_layers(group, first);
                store_group(poly, group, first, 1);
            }
        }
        for (std::size_t first = 0; first < kStride; ++first) {
            load_group(group, poly, first, kStride);
            if constexpr (kStride == 1) inverse_narrow_layers(group, 0);
            inverse_wide_layers(group);
            store_group(poly, group, first, kStride);
        }
    }

    // `count` polynomials one after another, each in place.
    static void transform(std::uint32_t* polys, std::size_t count, bool inverse_transform) {
        for (std::size_t i = 0; i < count; ++i) {
            if (inverse_transform) {
                inverse(polys + i * kN);
            } else {
                forward(polys + i * kN);
            }
        }
    }
};

// One row of the matrix product (see row_product_minus) for the vector paths, Products::kWidth
// coefficients per vector. Products provides unaligned load and store, minus_from_q,
// multiply (the 64-bit products of the even lanes and of the odd lanes, as Products::Sums),
// accumulate (Sums + Sums) and reduce (Sums, each below 2^49, to their values mod q).
template <typename Products>
inline void row_product_minus_lanes(std::uint32_t* out, const std::uint32_t* a,
                                    const std::uint32_t* b, std::size_t count,
                                    const std::uint32_t* c, const std::uint32_t* d) {
    for (std::size_t n = 0; n < kN; n += Products::kWidth) {
        auto sums = Products::multiply(Products::minus_from_q(Products::load(c + n)),
                                       Products::load(d + n));
        for (std::size_t i = 0; i < count; ++i) {
            sums = Products::accumulate(sums, Products::multiply(Products::load(a + i * kN + n),
                                                                 Products::load(b + i * kN + n)));
        }
        Products::store(out + n, Products::reduce(sums));
    }
}

}  // namespace
}  // namespace vorn::mldsa65
