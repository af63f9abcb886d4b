#pragma once

// The vector paths of core/keccak.cpp, each in a file of its own that alone is compiled for
// its instruction set. They take plain arrays (state: 25 lanes; last blocks: count x 9
// lanes; digests: count x 64 bytes) so that no shared inline code is compiled with vector
// instructions. Each reports whether it was compiled in at all.

#include <cstddef>
#include <cstdint>

namespace vorn::keccak_paths {

inline constexpr std::size_t kAvx2Width = 4;
inline constexpr std::size_t kAvx512Width = 8;

bool avx2_compiled();
// One state on the scalar permutation compiled with BMI1 and BMI2 (and-not and rotate
// without a copy), which every AVX2 processor has: about a third faster than without.
bool scalar_bmi_compiled();
void keccak_f1600_bmi(std::uint64_t* state);
void sha3_512_finish_avx2(const std::uint64_t* state, const std::uint64_t* last_blocks,
                          std::size_t count, std::uint8_t* digests);
// The path's width of whole states, lane by lane (see keccak_f1600_side_by_side).
void keccak_f1600_side_by_side_avx2(std::uint64_t* lanes);

bool avx512_compiled();
void sha3_512_finish_avx512(const std::uint64_t* state, const std::uint64_t* last_blocks,
                            std::size_t count, std::uint8_t* digests);
void keccak_f1600_side_by_side_avx512(std::uint64_t* lanes);

}  // namespace vorn::keccak_paths
