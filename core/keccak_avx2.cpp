// Compiled with AVX2 enabled (see the top-level build file); called only after the
// processor was seen to support it.
#include "core/keccak_paths.hpp"

#if defined(__AVX2__)
#include <immintrin.h>

#include "core/keccak_rounds.hpp"
#endif

namespace vorn::keccak_paths {

#if defined(__AVX2__)

namespace {

// The lane operations the templates in keccak_rounds.hpp are instantiated with. One Lane holds the
// same lane of four states, so every operation works on four independent 64-bit values.
struct Avx2Lanes {
    using Lane = __m256i;
    static Lane xor_of(Lane a, Lane b) { return _mm256_xor_si256(a, b); }
    static Lane rotl(Lane a, int bits) {
        // Whole-byte rotations are one byte shuffle instead of two shifts and an or (the
        // rounds' offsets are constants, so the choice is made when compiling).
        if (bits == 8) {
            // Rotating left by 8 moves each byte up one place, so byte 0 takes byte 7 and byte 1
            // takes byte 0. The shuffle indexes within 128-bit halves, which is why the same 16
            // indices appear twice.
            return _mm256_shuffle_epi8(
                a, _mm256_setr_epi8(7, 0, 1, 2, 3, 4, 5, 6, 15, 8, 9, 10, 11, 12, 13, 14, 7, 0, 1,
                                    2, 3, 4, 5, 6, 15, 8, 9, 10, 11, 12, 13, 14));
        }
        // Left by 56 equals right by 8: byte 0 takes byte 1, and byte 7 takes byte 0.
        if (bits == 56) {
            return _mm256_shuffle_epi8(
                a, _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8, 1, 2, 3,
                                    4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8));
        }
        return _mm256_or_si256(_mm256_slli_epi64(a, bits), _mm256_srli_epi64(a, 64 - bits));
    }
    // The intrinsic complements its first operand, so this is a ^ (~b & c); swapping b and c would
    // change the result.
    static Lane chi(Lane a, Lane b, Lane c) {
        return _mm256_xor_si256(a, _mm256_andnot_si256(b, c));
    }
    // The aligned load and store need a 32-byte boundary and may fault without it; the 64-byte
    // alignment asked of keccak_f1600_side_by_side callers covers this.
    static Lane load(const std::uint64_t* aligned) {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(aligned));
    }
    static void store(std::uint64_t* aligned, Lane lane) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(aligned), lane);
    }
    static Lane broadcast(std::uint64_t value) {
        return _mm256_set1_epi64x(static_cast<long long>(value));
    }
};

}  // namespace

bool avx2_compiled() {
    return true;
}

bool scalar_bmi_compiled() {
    return true;
}

void keccak_f1600_bmi(std::uint64_t* state) {
    keccak_rounds<ScalarLanes>(state);
}

void sha3_512_finish_avx2(const std::uint64_t* state, const std::uint64_t* last_blocks,
                          std::size_t count, std::uint8_t* digests) {
    sha3_512_finish_side_by_side<Avx2Lanes, kAvx2Width>(state, last_blocks, count, digests);
}

void keccak_f1600_side_by_side_avx2(std::uint64_t* lanes) {
    permute_side_by_side<Avx2Lanes, kAvx2Width>(lanes);
}

#else

// Returning false makes keccak_path_available refuse the path, which keeps callers that ask first
// away from the stubs below.
bool avx2_compiled() {
    return false;
}

bool scalar_bmi_compiled() {
    return false;
}

// The stubs exist so that keccak.cpp links in every build. They leave state and digests untouched,
// so reaching one would pass off unpermuted data as a result.
void keccak_f1600_bmi(std::uint64_t*) {}

void sha3_512_finish_avx2(const std::uint64_t*, const std::uint64_t*, std::size_t, std::uint8_t*) {}

void keccak_f1600_side_by_side_avx2(std::uint64_t*) {}

#endif

}  // namespace vorn::keccak_paths
