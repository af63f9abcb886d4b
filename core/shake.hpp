#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/bytes.hpp"
#include "core/keccak.hpp"

namespace vorn {

// A SHAKE128 or SHAKE256 sponge over our own Keccak-f[1600], for the signature verifier:
// it reads output a few bytes at a time, which a one-shot digest call cannot do cheaply.
// Absorb any number of times, then squeeze any number of times; absorbing after the first
// squeeze is a caller error and is not checked.
class Shake {
public:
    // Rate in bytes: 168 for SHAKE128, 136 for SHAKE256.
    static constexpr std::size_t kShake128Rate = 168;
    static constexpr std::size_t kShake256Rate = 136;

    explicit Shake(std::size_t rate);

    void absorb(ByteSpan bytes);
    void squeeze(std::span<std::uint8_t> out);
    // The next whole rate block of output; only valid while squeezing is block-aligned
    // (no squeeze() call has left part of a block unread).
    const std::uint8_t* squeeze_block();

private:
    void finish_absorbing();
    void permute_into_buffer();

    KeccakState state_{};
    std::uint8_t buffer_[kShake128Rate];
    std::size_t rate_;
    std::size_t position_ = 0;  // absorbed bytes of the open block, or bytes read from buffer_
    bool squeezing_ = false;
};

}  // namespace vorn
