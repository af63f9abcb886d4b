#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/header.hpp"
#include "core/keccak.hpp"

namespace vorn {

// How a search hashes. Each one gives the same answers as check_proof_of_work; they differ
// only in speed.
enum class PowEngine {
    // Our own Keccak-f[1600], one nonce at a time.
    keccak_scalar,
    // Our own Keccak-f[1600], 4 nonces side by side in AVX2 registers.
    keccak_avx2,
    // Our own Keccak-f[1600], 8 nonces side by side in AVX-512 registers.
    keccak_avx512,
};

std::string_view pow_engine_name(PowEngine engine);
bool pow_engine_available(PowEngine engine);
// The fastest engine this processor runs.
PowEngine fastest_pow_engine();

// The proof-of-work test for one header whose nonce alone varies. "VORN/pow/1" and the
// header's first 206 bytes fill exactly three SHA3-512 rate blocks, and the nonce lies in
// the fourth and last, so the first three are absorbed once here and each attempt pays a
// single permutation. The target's validity (network known, target non-zero and within the
// network's limit) is decided once as well.
class PowSearcher {
public:
    // Throws "proof-of-work engine unavailable" for an engine this processor lacks.
    PowSearcher(const Header& header, PowEngine engine);

    PowEngine engine() const { return engine_; }
    // The most nonces one call of `search` tests.
    std::size_t width() const { return width_; }

    // Tests the `count` nonces first, first + 1, ... (1 to width(), no wrap past 2^64 - 1)
    // and returns the lowest that meets the header's target.
    std::optional<std::uint64_t> search(std::uint64_t first, std::size_t count);

private:
    bool meets(const Hash512& id) const { return valid_target_ && meets_target(id, target_); }

    PowEngine engine_;
    std::size_t width_;
    bool valid_target_;
    Hash512 target_;
    KeccakState absorbed_{};
    Sha3_512Block last_block_{};
};

}  // namespace vorn
