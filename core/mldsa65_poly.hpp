#pragma once

// Polynomial arithmetic of ML-DSA-65 in Z_q[X]/(X^256 + 1): the number-theoretic transform
// and the products the verifier needs. Every coefficient is kept reduced, in [0, q), on
// the way in and on the way out, so the callers never think about representations.

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorn::mldsa65 {

inline constexpr std::uint32_t kQ = 8380417;
inline constexpr std::size_t kN = 256;

using Poly = std::array<std::uint32_t, kN>;

// The arithmetic paths: portable everywhere, AVX2 and AVX-512 (foundation) where the
// processor (and operating system) support them. Each gives exactly the same results.
enum class Path { portable, avx2, avx512 };
inline constexpr Path kAllPaths[] = {Path::portable, Path::avx2, Path::avx512};
bool path_available(Path path);
// The widest path this processor runs.
Path fastest_path();
const char* path_name(Path path);

// The forward transform, in place: coefficients to evaluations in bit-reversed order.
void ntt(Poly& poly);
// Its inverse, including the division by 256.
void inverse_ntt(Poly& poly);

// The same for `count` polynomials (at most kMaxTransformBatch) on the given path, which
// must be available.
inline constexpr std::size_t kMaxTransformBatch = 8;
void ntt(Path path, Poly* polys, std::size_t count);
void inverse_ntt(Path path, Poly* polys, std::size_t count);

// out = sum over i < count of a[i] * b[i], pointwise in the transform domain, minus
// c * d: one row of the matrix product, with the challenge times t1 taken off, on the given
// path. Each product is below 2^46; count is at most kMaxRowProduct, which keeps the sum
// below 2^49 until its reduction (the AVX-512 path's reduction needs it below q * 2^32).
inline constexpr std::size_t kMaxRowProduct = 7;
void row_product_minus(Path path, Poly& out, const Poly* a, const Poly* b, std::size_t count,
                       const Poly& c, const Poly& d);

}  // namespace vorn::mldsa65
