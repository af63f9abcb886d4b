#pragma once

// The vector paths of core/mldsa65_poly.cpp, each in a file of its own that alone is
// compiled for its instruction set. They take plain arrays so that no shared inline code is
// compiled with vector instructions. Each reports whether it was compiled in at all.

#include <cstddef>
#include <cstdint>

namespace vorn::mldsa65_paths {

bool avx2_compiled();
// `count` (1 to 8) polynomials of 256 coefficients in [0, q), one after another: the forward
// transform of each, or the inverse one.
void ntt_avx2(std::uint32_t* polys, std::size_t count, bool inverse);
// mldsa65::row_product_minus on plain arrays (a and b: `count` polynomials one after another).
void row_product_minus_avx2(std::uint32_t* out, const std::uint32_t* a, const std::uint32_t* b,
                            std::size_t count, const std::uint32_t* c, const std::uint32_t* d);

bool avx512_compiled();
// The same, for any count, one polynomial at a time with 16 coefficients per vector.
void ntt_avx512(std::uint32_t* polys, std::size_t count, bool inverse);
// The same as row_product_minus_avx2.
void row_product_minus_avx512(std::uint32_t* out, const std::uint32_t* a, const std::uint32_t* b,
                              std::size_t count, const std::uint32_t* c, const std::uint32_t* d);

}  // namespace vorn::mldsa65_paths
