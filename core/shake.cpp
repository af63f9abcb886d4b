#include "core/shake.hpp"

#include <algorithm>
#include <cstring>

#include "core/little_endian.hpp"

namespace vorn {

Shake::Shake(std::size_t rate) : rate_(rate) {}

void Shake::absorb(ByteSpan bytes) {
    // Whole lanes where the open block is lane-aligned (both rates are whole lanes), single
    // bytes otherwise: public keys and signature commitments are thousands of bytes.
    for (std::size_t at = 0; at < bytes.size();) {
        if (position_ % 8 == 0 && bytes.size() - at >= 8) {
            state_[position_ / 8] ^= load_le64(bytes.data() + at);
            at += 8;
            position_ += 8;
        } else {
            state_[position_ / 8] ^= std::uint64_t{bytes[at++]} << (8 * (position_ % 8));
            ++position_;
        }
        if (position_ == rate_) {
            keccak_f1600(state_);
            position_ = 0;
        }
    }
}

void Shake::finish_absorbing() {
    // SHAKE's domain bits 1111 followed by the first bit of pad10*1; the last bit of the
    // rate closes the padding.
    state_[position_ / 8] ^= std::uint64_t{0x1f} << (8 * (position_ % 8));
    state_[(rate_ - 1) / 8] ^= std::uint64_t{0x80} << (8 * ((rate_ - 1) % 8));
    squeezing_ = true;
    permute_into_buffer();
}

void Shake::permute_into_buffer() {
    // The first block of output is the state right after padding was absorbed and permuted.
    keccak_f1600(state_);
    for (std::size_t i = 0; i < rate_; ++i) {
        buffer_[i] = static_cast<std::uint8_t>(state_[i / 8] >> (8 * (i % 8)));
    }
    position_ = 0;
}

void Shake::squeeze(std::span<std::uint8_t> out) {
    if (!squeezing_) finish_absorbing();
    std::size_t done = 0;
    while (done < out.size()) {
        if (position_ == rate_) permute_into_buffer();
        const std::size_t take = std::min(out.size() - done, rate_ - position_);
        std::memcpy(out.data() + done, buffer_ + position_, take);
        position_ += take;
        done += take;
    }
}

const std::uint8_t* Shake::squeeze_block() {
    if (!squeezing_) {
        finish_absorbing();
    } else {
        permute_into_buffer();
    }
    position_ = rate_;
    return buffer_;
}

}  // namespace vorn
