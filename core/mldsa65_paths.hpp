#pragma once

// The vector paths of core/mldsa65_poly.cpp, each in a file of its own that alone is
// compiled for its instruction set. They take plain arrays so that no shared inline code is
// compiled with vector instructions. Each reports whether it was compiled in at all.

#include <cstddef>
#include <cstdint>

namespace vorn::mldsa65_paths {

// Uniform sampling of a matrix entry from one SHAKE128 block (168 bytes, readable to 256):
// the candidates of three bytes each that are below q, in order, appended to `out` (a
// polynomial) from `filled` on, a vector of candidates at a time while a whole vector's
// worth still fits. Returns how many bytes of the block were read; the caller takes the
// rest one candidate at a time.
inline constexpr std::size_t kSampleBlockBytes = 168;
inline constexpr std::size_t kSampleBufferBytes = 256;

bool avx2_compiled();
std::size_t sample_uniform_avx2(const std::uint8_t* block, std::uint32_t* out, std::size_t& filled);
// `count` polynomials of 256 coefficients in [0, q), one after another: the forward
// transform of each, or the inverse one.
void ntt_avx2(std::uint32_t* polys, std::size_t count, bool inverse);
// mldsa65::row_product_minus on plain arrays (a and b: `count` polynomials one after another).
void row_product_minus_avx2(std::uint32_t* out, const std::uint32_t* a, const std::uint32_t* b,
                            std::size_t count, const std::uint32_t* c, const std::uint32_t* d);

// The verifier's work after the transforms, on one row or column: use_hint of each of
// w's 256 coefficients (in [0, q)) with its hint, packed four bits each, two to a byte, the
// lower coefficient in the low bits (128 bytes); and z's 640 bytes of 20-bit values
// unpacked, each gamma1 minus the value, as a residue in [0, q): false when one of them is
// gamma1 - beta or more in magnitude. The constants are those of mldsa65_parts.hpp, which
// this header cannot include (it would share inline code with the vector files).
inline constexpr std::int32_t kGamma1 = 1 << 19;
inline constexpr std::int32_t kGamma2 = (8380417 - 1) / 32;
inline constexpr std::int32_t kBeta = 196;
inline constexpr std::size_t kW1PolyBytes = 128;
inline constexpr std::size_t kZPolyBytes = 640;
void use_hints_avx2(const std::uint32_t* w, const bool* hints, std::uint8_t* packed);
bool decode_response_avx2(const std::uint8_t* packed, std::uint32_t* out);

bool avx512_compiled();
std::size_t sample_uniform_avx512(const std::uint8_t* block, std::uint32_t* out,
                                  std::size_t& filled);
// The same, with 16 coefficients per vector.
void ntt_avx512(std::uint32_t* polys, std::size_t count, bool inverse);
// The same as row_product_minus_avx2.
void row_product_minus_avx512(std::uint32_t* out, const std::uint32_t* a, const std::uint32_t* b,
                              std::size_t count, const std::uint32_t* c, const std::uint32_t* d);
// The same as use_hints_avx2 and decode_response_avx2.
void use_hints_avx512(const std::uint32_t* w, const bool* hints, std::uint8_t* packed);
bool decode_response_avx512(const std::uint8_t* packed, std::uint32_t* out);

}  // namespace vorn::mldsa65_paths
