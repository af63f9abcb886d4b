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

struct Avx2Lanes {
    using Lane = __m256i;
    static Lane xor_of(Lane a, Lane b) { return _mm256_xor_si256(a, b); }
    static Lane rotl(Lane a, int bits) {
        return _mm256_or_si256(_mm256_slli_epi64(a, bits), _mm256_srli_epi64(a, 64 - bits));
    }
    static Lane chi(Lane a, Lane b, Lane c) {
        return _mm256_xor_si256(a, _mm256_andnot_si256(b, c));
    }
    static Lane broadcast(std::uint64_t value) {
        return _mm256_set1_epi64x(static_cast<long long>(value));
    }
};

}  // namespace

bool avx2_compiled() {
    return true;
}

void sha3_512_finish_avx2(const std::uint64_t* state, const std::uint64_t* last_blocks,
                          std::size_t count, std::uint8_t* digests) {
    // Unused lanes repeat the first message; their digests are dropped.
    alignas(32) std::uint64_t gathered[kAvx2Width];
    __m256i lanes[25];
    for (int lane = 0; lane < 25; ++lane) {
        for (std::size_t i = 0; i < kAvx2Width; ++i) {
            std::uint64_t value = state[lane];
            if (lane < 9) value ^= last_blocks[(i < count ? i : 0) * 9 + lane];
            gathered[i] = value;
        }
        lanes[lane] = _mm256_load_si256(reinterpret_cast<const __m256i*>(gathered));
    }
    keccak_rounds<Avx2Lanes>(lanes);
    alignas(32) std::uint64_t out[8][kAvx2Width];
    for (int lane = 0; lane < 8; ++lane) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(out[lane]), lanes[lane]);
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t digest_lanes[8];
        for (int lane = 0; lane < 8; ++lane) digest_lanes[lane] = out[lane][i];
        lanes_to_digest(digest_lanes, digests + 64 * i);
    }
}

#else

bool avx2_compiled() {
    return false;
}

void sha3_512_finish_avx2(const std::uint64_t*, const std::uint64_t*, std::size_t, std::uint8_t*) {}

#endif

}  // namespace vorn::keccak_paths
