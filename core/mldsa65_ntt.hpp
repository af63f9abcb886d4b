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

// The transform for the vector paths over whole polynomials, Ops::kLanes consecutive
// coefficients to a vector, so one polynomial fills every lane and nothing is transposed.
// Layers whose butterflies span a vector or more pair whole vectors; the last
// log2(kLanes) pair coefficients inside a pair of neighbouring vectors, which Ops::split
// takes apart into the butterflies' lower and upper halves and Ops::join puts back.
//
// Ops provides Vector, kLanes, Pair (two Vectors, first and second), broadcast(value),
// load(const uint32_t*), store, add and subtract (inputs and results in [0, q)), times(a, b)
// (a * c mod q for b holding c in Montgomery form), split(layer, first, second) -> Pair
// (lower, upper), join(layer, lower, upper) -> Pair (first, second), and a constexpr
// lower_position(layer, slot): which of the pair's 2 * kLanes coefficients the lower half's
// slot holds (its partner is span_of(layer) on).
template <typename Ops>
struct VectorTransform {
    using Vector = typename Ops::Vector;
    static constexpr std::size_t kLanes = Ops::kLanes;
    static constexpr std::size_t kVectors = kN / kLanes;
    static constexpr std::size_t kSmallLayers = std::countr_zero(kLanes);

    static constexpr std::size_t span_of(std::size_t layer) { return (kLanes / 2) >> layer; }

    // The factor of each lower-half slot of each vector pair in each small layer: the
    // forward transform's zeta^BitRev8(m) and the inverse's -zeta^BitRev8(m), with m
    // numbered as the one-lane transform numbers its blocks.
    using SmallLayerZetas =
        std::array<std::array<std::array<std::uint32_t, kLanes>, kVectors / 2>, kSmallLayers>;

    static constexpr SmallLayerZetas make_small_layer_zetas(bool inverse) {
        SmallLayerZetas zetas{};
        for (std::size_t layer = 0; layer < kSmallLayers; ++layer) {
            const std::size_t span = span_of(layer);
            for (std::size_t pair = 0; pair < kVectors / 2; ++pair) {
                for (std::size_t slot = 0; slot < kLanes; ++slot) {
                    const std::size_t block =
                        (2 * kLanes * pair + Ops::lower_position(layer, slot)) / (2 * span);
                    zetas[layer][pair][slot] =
                        inverse ? montgomery_form(kQ - kZetas[kN / span - 1 - block])
                                : montgomery_form(kZetas[kN / (2 * span) + block]);
                }
            }
        }
        return zetas;
    }
    static constexpr SmallLayerZetas kForwardZetas = make_small_layer_zetas(false);
    static constexpr SmallLayerZetas kInverseZetas = make_small_layer_zetas(true);

    // One small layer over every vector pair: `butterfly` (lower, upper, pair) gives the new
    // halves.
    template <typename Butterfly>
    static void small_layer(Vector* w, std::size_t layer, Butterfly butterfly) {
        for (std::size_t pair = 0; pair < kVectors / 2; ++pair) {
            const auto halves = Ops::split(layer, w[2 * pair], w[2 * pair + 1]);
            const auto changed = butterfly(halves.first, halves.second, pair);
            const auto joined = Ops::join(layer, changed.first, changed.second);
            w[2 * pair] = joined.first;
            w[2 * pair + 1] = joined.second;
        }
    }

    static void forward(Vector* w) {
        std::size_t m = 0;
        for (std::size_t span = kVectors / 2; span >= 1; span /= 2) {
            for (std::size_t start = 0; start < kVectors; start += 2 * span) {
                const Vector zeta = Ops::broadcast(montgomery_form(kZetas[++m]));
                for (std::size_t j = start; j < start + span; ++j) {
                    const Vector t = Ops::times(w[j + span], zeta);
                    w[j + span] = Ops::subtract(w[j], t);
                    w[j] = Ops::add(w[j], t);
                }
            }
        }
        for (std::size_t layer = 0; layer < kSmallLayers; ++layer) {
            small_layer(w, layer, [&](Vector lower, Vector upper, std::size_t pair) {
                const Vector t = Ops::times(upper, Ops::load(kForwardZetas[layer][pair].data()));
                return typename Ops::Pair{Ops::add(lower, t), Ops::subtract(lower, t)};
            });
        }
    }

    static void inverse(Vector* w) {
        for (std::size_t layer = kSmallLayers; layer-- > 0;) {
            small_layer(w, layer, [&](Vector lower, Vector upper, std::size_t pair) {
                return typename Ops::Pair{Ops::add(lower, upper),
                                          Ops::times(Ops::subtract(lower, upper),
                                                     Ops::load(kInverseZetas[layer][pair].data()))};
            });
        }
        for (std::size_t span = 1; span < kVectors; span *= 2) {
            for (std::size_t start = 0; start < kVectors; start += 2 * span) {
                // The one-lane transform's block number m for this block of
                // 2 * kLanes * span coefficients, counted down as it counts them.
                const std::size_t m = kN / (kLanes * span) - 1 - start / (2 * span);
                const Vector minus_zeta = Ops::broadcast(montgomery_form(kQ - kZetas[m]));
                for (std::size_t j = start; j < start + span; ++j) {
                    const Vector t = w[j];
                    w[j] = Ops::add(t, w[j + span]);
                    w[j + span] = Ops::times(Ops::subtract(t, w[j + span]), minus_zeta);
                }
            }
        }
        const Vector scale = Ops::broadcast(montgomery_form(kInverseOf256));
        for (std::size_t j = 0; j < kVectors; ++j) w[j] = Ops::times(w[j], scale);
    }

    // `count` polynomials one after another, each in place.
    static void transform(std::uint32_t* polys, std::size_t count, bool inverse_transform) {
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t* poly = polys + i * kN;
            Vector w[kVectors];
            for (std::size_t j = 0; j < kVectors; ++j) w[j] = Ops::load(poly + j * kLanes);
            if (inverse_transform) {
                inverse(w);
            } else {
                forward(w);
            }
            for (std::size_t j = 0; j < kVectors; ++j) Ops::store(poly + j * kLanes, w[j]);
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
