// Compiled with AVX-512 (foundation) enabled (see the top-level build file); called only
// after the processor was seen to support it.
#include "core/keccak_paths.hpp"

#if defined(__AVX512F__)
// GCC 12's own AVX-512 intrinsics fill unused operands with a deliberately undefined
// register, which its uninitialised-value warning then reports from inside the header.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include "core/keccak_rounds.hpp"
#endif

namespace vorn::keccak_paths {

#if defined(__AVX512F__)

namespace {

struct Avx512Lanes {
    using Lane = __m512i;
    // 25 of the 32 registers hold the state: see keccak_rounds.
    static constexpr bool kStateInRegisters = true;
    static Lane xor_of(Lane a, Lane b) { return _mm512_xor_si512(a, b); }
    static Lane rotl(Lane a, int bits) { return _mm512_rolv_epi64(a, _mm512_set1_epi64(bits)); }
    // a ^ (~b & c) in one ternary-logic instruction.
    static Lane chi(Lane a, Lane b, Lane c) { return _mm512_ternarylogic_epi64(a, b, c, 0xD2); }
    static Lane load(const std::uint64_t* aligned) {
        return _mm512_load_si512(reinterpret_cast<const __m512i*>(aligned));
    }
    static void store(std::uint64_t* aligned, Lane lane) {
        _mm512_store_si512(reinterpret_cast<__m512i*>(aligned), lane);
    }
    static Lane broadcast(std::uint64_t value) {
        return _mm512_set1_epi64(static_cast<long long>(value));
    }
};

}  // namespace

bool avx512_compiled() {
    return true;
}

void sha3_512_finish_avx512(const std::uint64_t* state, const std::uint64_t* last_blocks,
                            std::size_t count, std::uint8_t* digests) {
    sha3_512_finish_side_by_side<Avx512Lanes, kAvx512Width>(state, last_blocks, count, digests);
}

void keccak_f1600_side_by_side_avx512(std::uint64_t* lanes) {
    permute_side_by_side<Avx512Lanes, kAvx512Width>(lanes);
}

#else

bool avx512_compiled() {
    return false;
}

void sha3_512_finish_avx512(const std::uint64_t*, const std::uint64_t*, std::size_t,
                            std::uint8_t*) {}

void keccak_f1600_side_by_side_avx512(std::uint64_t*) {}

#endif

}  // namespace vorn::keccak_paths
