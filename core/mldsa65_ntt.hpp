#pragma once

// The number-theoretic transform of ML-DSA-65 written once over a lane type, so the
// portable and vector paths share one algorithm. Included only by mldsa65_poly.cpp and the
// vector path files; everything here has internal linkage, so a vector file's copy can
// never stand in for the portable one.
//
// Lanes::Lane holds one coefficient of one polynomial, or the same coefficient of several
// polynomials side by side, always reduced into [0, q). Lanes provides add, subtract,
// times (a lane by a Lanes::Constant) and constant(value in [0, q)), which makes the
// Constant form it multiplies by.

#include <array>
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
