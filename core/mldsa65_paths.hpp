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

}  // namespace vorn::mldsa65_paths
