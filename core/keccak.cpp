/*
 * Chooses between the scalar, AVX2 and AVX-512 Keccak kernels and forwards work to them. A path
 * counts as available only when its kernel was compiled in and the processor supports it. The
 * dispatching functions do not repeat that check, so callers must pick a path through
 * keccak_path_available or fastest_keccak_path first. Single-state work goes through permute_one,
 * which uses the BMI build of the scalar rounds where it can.
 */
#include "core/keccak.hpp"

#include "core/keccak_paths.hpp"
#include "core/keccak_rounds.hpp"
#include "core/little_endian.hpp"

namespace vorn {

namespace {

bool processor_supports(KeccakPath path) {
#if defined(__x86_64__) || defined(_M_X64)
    // The compiler's feature test also asks the operating system whether it saves the
    // wide registers, so a supported path is a usable one.
    switch (path) {
        case KeccakPath::scalar:
            return true;
        case KeccakPath::avx2:
            return __builtin_cpu_supports("avx2");
        case KeccakPath::avx512:
            return __builtin_cpu_supports("avx512f");
    }
    // Reached only for a value outside the enumerators, which counts as unsupported.
    return false;
#else
    return path == KeccakPath::scalar;
#endif
}

// Where the AVX2 path runs, so do BMI1 and BMI2 on every processor we know of; checked
// anyway, once.
bool scalar_bmi_usable() {
#if defined(__x86_64__) || defined(_M_X64)
    // The static is initialised once, so later permutations pay only for reading a flag.
    static const bool usable = keccak_paths::scalar_bmi_compiled() &&
                               __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    return usable;
#else
    return false;
#endif
}

void permute_one(std::uint64_t* state) {
    if (scalar_bmi_usable()) return keccak_paths::keccak_f1600_bmi(state);
    keccak_rounds<ScalarLanes>(state);
}

}  // namespace

std::size_t keccak_path_width(KeccakPath path) {
    switch (path) {
        case KeccakPath::avx2:
            return keccak_paths::kAvx2Width;
        case KeccakPath::avx512:
            return keccak_paths::kAvx512Width;
        case KeccakPath::scalar:
            break;
    }
    return 1;
}

// Both halves are needed: a kernel left out of the build is an empty stub, and one the processor
// lacks would hit an illegal instruction.
bool keccak_path_available(KeccakPath path) {
    switch (path) {
        case KeccakPath::scalar:
            return true;
        case KeccakPath::avx2:
            return keccak_paths::avx2_compiled() && processor_supports(path);
        case KeccakPath::avx512:
            return keccak_paths::avx512_compiled() && processor_supports(path);
    }
    return false;
}

// Tried from widest to narrowest, so the first available path wins.
KeccakPath fastest_keccak_path() {
    if (keccak_path_available(KeccakPath::avx512)) return KeccakPath::avx512;
    if (keccak_path_available(KeccakPath::avx2)) return KeccakPath::avx2;
    return KeccakPath::scalar;
}

void keccak_f1600(KeccakState& state) {
    permute_one(state);
}

void keccak_f1600_side_by_side(KeccakPath path, std::uint64_t* lanes) {
    switch (path) {
        case KeccakPath::avx2:
            return keccak_paths::keccak_f1600_side_by_side_avx2(lanes);
        case KeccakPath::avx512:
            return keccak_paths::keccak_f1600_side_by_side_avx512(lanes);
        case KeccakPath::scalar:
            break;
    }
    // At width 1 the interleaved layout, lanes[l * 1 + 0], is just a plain 25-lane state.
    permute_one(lanes);
}

void sha3_512_absorb_block(KeccakState& state,
                           std::span<const std::uint8_t, kSha3_512RateBytes> block) {
    // Covers lanes 0 to 8, the 72 rate bytes; lanes 9 to 24 change only through the permutation.
    for (std::size_t lane = 0; lane < kSha3_512RateLanes; ++lane) {
        state[lane] ^= load_le64(block.data() + 8 * lane);
    }
    keccak_f1600(state);
}

// The shared state is const and stays reusable, so a caller can absorb a common prefix once and
// finish many batches from it. Padding must already be in last_blocks; none is added here.
void sha3_512_finish(KeccakPath path, const KeccakState& state, const Sha3_512Block* last_blocks,
                     std::size_t count, Hash512* digests) {
    switch (path) {
        case KeccakPath::avx2:
            // The kernels take flat arrays, so block i starts at lane 9 * i and digest i at byte
            // 64 * i. The count must be at least 1, since element 0 is accessed to form the
            // pointers.
            keccak_paths::sha3_512_finish_avx2(state, last_blocks[0], count, digests[0].data());
            return;
        case KeccakPath::avx512:
            keccak_paths::sha3_512_finish_avx512(state, last_blocks[0], count, digests[0].data());
            return;
        case KeccakPath::scalar:
            break;
    }
    for (std::size_t i = 0; i < count; ++i) {
        // Each message gets a fresh copy, because the permutation works in place and would spoil
        // the state for the next one.
        KeccakState lanes;
        for (std::size_t lane = 0; lane < 25; ++lane) {
            lanes[lane] = state[lane] ^ (lane < kSha3_512RateLanes ? last_blocks[i][lane] : 0);
        }
        keccak_f1600(lanes);
        lanes_to_digest(lanes, digests[i].data());
    }
}

}  // namespace vorn
