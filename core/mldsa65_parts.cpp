#include "core/mldsa65_parts.hpp"

#include <algorithm>

#include "core/keccak.hpp"
#include "core/little_endian.hpp"
#include "core/mldsa65_paths.hpp"
#include "core/shake.hpp"

namespace vorn::mldsa65 {

std::uint32_t unpack(const std::uint8_t* bytes, std::size_t index, std::size_t bits) {
    const std::size_t first_bit = index * bits;
    std::uint32_t window = 0;
    for (std::size_t byte = 0; byte * 8 < bits + first_bit % 8; ++byte) {
        window |= std::uint32_t{bytes[first_bit / 8 + byte]} << (8 * byte);
    }
    return (window >> (first_bit % 8)) & ((std::uint32_t{1} << bits) - 1);
}

namespace {

constexpr std::size_t kShake128RateWords = Shake::kShake128Rate / 8;
constexpr std::size_t kSeedWords = kSeedBytes / 8;
constexpr std::size_t kShake256RateWords = Shake::kShake256Rate / 8;
static_assert(mldsa65_paths::kSampleBlockBytes == Shake::kShake128Rate);

// The 23-bit values of three bytes each in bytes [at, size) of a SHAKE128 block, those at or
// above q rejected, appended to `out` from `filled` on; returns how many it holds now. Three
// words hold eight candidates exactly, so `at` and `size` are multiples of 24.
std::size_t sample_uniform_scalar(const std::uint8_t* block, std::size_t at, std::size_t size,
                                  Poly& out, std::size_t filled) {
    for (; at < size && filled < kN; at += 24) {
        const std::uint64_t w0 = load_le64(block + at);
        const std::uint64_t w1 = load_le64(block + at + 8);
        const std::uint64_t w2 = load_le64(block + at + 16);
        const std::uint64_t candidates[8] = {w0,       w0 >> 24, w0 >> 48 | w1 << 16,
                                             w1 >> 8,  w1 >> 32, w1 >> 56 | w2 << 8,
                                             w2 >> 16, w2 >> 40};
        if (filled + 8 <= kN) {
            // Room for all eight: each is written and kept or overwritten, without a branch
            // on the rejections, which come at random.
            for (std::uint64_t candidate : candidates) {
                const auto value = static_cast<std::uint32_t>(candidate & 0x7fffff);
                out[filled] = value;
                filled += value < kQ;
            }
            continue;
        }
        for (std::uint64_t candidate : candidates) {
            const auto value = static_cast<std::uint32_t>(candidate & 0x7fffff);
            if (value < kQ && filled < kN) out[filled++] = value;
        }
    }
    return filled;
}

KeccakPath keccak_path_of(Path path) {
    switch (path) {
        case Path::avx2:
            return KeccakPath::avx2;
        case Path::avx512:
            return KeccakPath::avx512;
        case Path::portable:
            break;
    }
    return KeccakPath::scalar;
}

// A key's streams through the path's lanes: first SHAKE256 of the key (the longest stream,
// fifteen blocks of a key against five of a matrix entry, so the entries' streams fill the
// other lanes around it), then the matrix entries' SHAKE128 streams. A lane whose stream is
// done takes the next one; lanes left without one permute on unread, which is cheaper than
// taking them out of the call.
class KeyStreams {
public:
    KeyStreams(Path path, std::span<const std::uint8_t, kSeedBytes> seed, std::size_t columns,
               std::size_t entries, Poly* out, ByteSpan hashed, std::span<std::uint8_t, 64> hash)
        : path_(path),
          keccak_path_(keccak_path_of(path)),
          width_(keccak_path_width(keccak_path_)),
          seed_(seed),
          columns_(columns),
          entries_(entries),
          out_(out),
          hashed_(hashed),
          hash_(hash) {}

    void run() {
        for (std::size_t lane = 0; lane < width_; ++lane) start_next(lane);
        while (busy_ > 0) {
            keccak_f1600_side_by_side(keccak_path_, states_);
            // Every entry's block is copied out before any is sampled: the vector samplers'
            // wide reads of words stored just before would wait for the stores to land.
            for (std::size_t lane = 0; lane < width_; ++lane) {
                if (lanes_[lane].stream != Stream::entry) continue;
                for (std::size_t index = 0; index < kShake128RateWords; ++index) {
                    store_le64(blocks_[lane].data() + 8 * index, word(lane, index));
                }
            }
            for (std::size_t lane = 0; lane < width_; ++lane) after_permutation(lane);
        }
    }

private:
    enum class Stream { none, key_hash, entry };
    struct Lane {
        Stream stream = Stream::none;
        std::size_t entry = 0;
        std::size_t filled = 0;    // coefficients of the entry sampled so far
        std::size_t absorbed = 0;  // bytes of the hashed key absorbed so far
        bool padded = false;       // the hash's last, padded block went in
    };

    std::uint64_t& word(std::size_t lane, std::size_t index) {
        return states_[index * width_ + lane];
    }

    void start_next(std::size_t lane) {
        for (std::size_t index = 0; index < 25; ++index) word(lane, index) = 0;
        Lane& state = lanes_[lane];
        state = Lane{};
        if (!hash_started_) {
            hash_started_ = true;
            state.stream = Stream::key_hash;
            absorb_key_block(lane);
        } else if (next_entry_ < entries_) {
            state.stream = Stream::entry;
            state.entry = next_entry_++;
            // seed || column || row, SHAKE's domain bits and the first padding bit, the last
            // padding bit at the end of the rate: all within one block, the seed whole lanes.
            for (std::size_t index = 0; index < kSeedWords; ++index) {
                word(lane, index) = load_le64(seed_.data() + 8 * index);
            }
            word(lane, kSeedWords) =
                (state.entry % columns_) | (state.entry / columns_) << 8 | 0x1f << 16;
            word(lane, kShake128RateWords - 1) = std::uint64_t{0x80} << 56;
        } else {
            return;
        }
        ++busy_;
    }

    // The key's next rate block, or its last bytes padded for SHAKE256.
    void absorb_key_block(std::size_t lane) {
        Lane& state = lanes_[lane];
        const std::size_t left = hashed_.size() - state.absorbed;
        const std::uint8_t* block = hashed_.data() + state.absorbed;
        std::uint8_t last[Shake::kShake256Rate] = {};
        if (left < Shake::kShake256Rate) {
            std::copy(block, block + left, last);
            last[left] ^= 0x1f;
            last[Shake::kShake256Rate - 1] ^= 0x80;
            block = last;
            state.padded = true;
        }
        state.absorbed += std::min(left, Shake::kShake256Rate);
        for (std::size_t index = 0; index < kShake256RateWords; ++index) {
            word(lane, index) ^= load_le64(block + 8 * index);
        }
    }

    void after_permutation(std::size_t lane) {
        Lane& state = lanes_[lane];
        switch (state.stream) {
            case Stream::none:
                return;
            case Stream::key_hash:
                if (!state.padded) return absorb_key_block(lane);
                for (std::size_t index = 0; index < hash_.size() / 8; ++index) {
                    store_le64(hash_.data() + 8 * index, word(lane, index));
                }
                break;
            case Stream::entry:
                state.filled =
                    sample_uniform(path_, blocks_[lane], out_[state.entry], state.filled);
                if (state.filled < kN) return;
                break;
        }
        --busy_;
        start_next(lane);
    }

    const Path path_;
    const KeccakPath keccak_path_;
    const std::size_t width_;
    const std::span<const std::uint8_t, kSeedBytes> seed_;
    const std::size_t columns_;
    const std::size_t entries_;
    Poly* const out_;
    const ByteSpan hashed_;
    const std::span<std::uint8_t, 64> hash_;
    bool hash_started_ = false;
    std::size_t next_entry_ = 0;
    std::size_t busy_ = 0;
    Lane lanes_[kMaxKeccakPathWidth];
    alignas(64) std::uint64_t states_[25 * kMaxKeccakPathWidth] = {};
    alignas(64) SampleBuffer blocks_[kMaxKeccakPathWidth] = {};
};

}  // namespace

std::size_t sample_uniform(Path path, const SampleBuffer& block, Poly& out, std::size_t filled) {
    // The vector paths take whole vectors of candidates while they fit; the rest go one at
    // a time.
    std::size_t at = 0;
    if (path == Path::avx2) {
        at = mldsa65_paths::sample_uniform_avx2(block.data(), out.data(), filled);
    } else if (path == Path::avx512) {
        at = mldsa65_paths::sample_uniform_avx512(block.data(), out.data(), filled);
    }
    return sample_uniform_scalar(block.data(), at, Shake::kShake128Rate, out, filled);
}

namespace {

// Five bytes hold a whole number of coefficients of the widths verification unpacks (10-bit
// t1, 20-bit z): read a group at once, with the shifts known at compile time.
template <std::size_t Bits>
void unpack_groups(const std::uint8_t* bytes, Poly& out) {
    constexpr std::size_t kPerGroup = 40 / Bits;
    static_assert(kPerGroup * Bits == 40 && kN % kPerGroup == 0);
    constexpr std::uint64_t kMask = (std::uint64_t{1} << Bits) - 1;
    for (std::size_t n = 0; n < kN; n += kPerGroup, bytes += 5) {
        const std::uint64_t group = load_le32(bytes) | std::uint64_t{bytes[4]} << 32;
        for (std::size_t i = 0; i < kPerGroup; ++i) {
            out[n + i] = static_cast<std::uint32_t>(group >> (Bits * i) & kMask);
        }
    }
}

}  // namespace

void unpack_poly(const std::uint8_t* bytes, std::size_t bits, Poly& out) {
    if (bits == 10) return unpack_groups<10>(bytes, out);
    if (bits == 20) return unpack_groups<20>(bytes, out);
    const std::uint32_t mask = (std::uint32_t{1} << bits) - 1;
    std::uint64_t window = 0;
    std::size_t held = 0;
    for (std::uint32_t& value : out) {
        for (; held < bits; held += 8) window |= std::uint64_t{*bytes++} << held;
        value = static_cast<std::uint32_t>(window) & mask;
        window >>= bits;
        held -= bits;
    }
}

// SHAKE128(rho || column || row), sampled block by block.
void expand_matrix_entry(ByteSpan seed, std::uint8_t row, std::uint8_t column, Poly& out) {
    Shake xof(Shake::kShake128Rate);
    xof.absorb(seed);
    const std::uint8_t indices[2] = {column, row};
    xof.absorb(indices);
    for (std::size_t filled = 0; filled < kN;) {
        filled = sample_uniform_scalar(xof.squeeze_block(), 0, Shake::kShake128Rate, out, filled);
    }
}

void expand_key(Path path, std::span<const std::uint8_t, kSeedBytes> seed, std::size_t rows,
                std::size_t columns, Poly* entries, ByteSpan hashed,
                std::span<std::uint8_t, 64> hash) {
    KeyStreams(path, seed, columns, rows * columns, entries, hashed, hash).run();
}

// SHAKE256(c~): eight bytes of signs, then a shuffle of the tau non-zero coefficients in.
Poly sample_challenge(ByteSpan challenge_seed) {
    Shake xof(Shake::kShake256Rate);
    xof.absorb(challenge_seed);
    std::uint8_t sign_bytes[8];
    xof.squeeze(sign_bytes);
    std::uint64_t signs = load_le64(sign_bytes);
    Poly c{};
    for (std::uint32_t i = kN - kTau; i < kN; ++i) {
        std::uint8_t j;
        do {
            xof.squeeze({&j, 1});
        } while (j > i);
        c[i] = c[j];
        c[j] = (signs & 1) ? kQ - 1 : 1;
        signs >>= 1;
    }
    return c;
}

Decomposed decompose(std::uint32_t r) {
    constexpr std::int32_t kAlpha = 2 * kGamma2;
    const std::int32_t value = static_cast<std::int32_t>(r);
    std::int32_t low = value % kAlpha;
    if (low > kGamma2) low -= kAlpha;
    // q - 1 is an even multiple of alpha: its top step would be r1 = 16, which wraps to 0.
    if (value - low == static_cast<std::int32_t>(kQ) - 1) return {0, low - 1};
    return {static_cast<std::uint32_t>((value - low) / kAlpha), low};
}

std::uint32_t use_hint(std::uint32_t r, bool hint) {
    // decompose without its signed remainder and branches, as verification calls this for
    // every coefficient: r1 is the r1 with r - r1 * alpha in (-gamma2, gamma2], that is
    // floor((r + gamma2 - 1) / alpha); its top value 16 wraps to 0, where r0 <= 0 either way.
    constexpr std::uint32_t kAlpha = 2 * kGamma2;
    const std::uint32_t high = (r + kGamma2 - 1) / kAlpha;
    const std::int32_t low = static_cast<std::int32_t>(r - high * kAlpha);
    if (!hint) return high % 16;
    return low > 0 ? (high + 1) % 16 : (high + 15) % 16;
}

static_assert(mldsa65_paths::kGamma1 == kGamma1 && mldsa65_paths::kGamma2 == kGamma2 &&
              mldsa65_paths::kBeta == kBeta && mldsa65_paths::kW1PolyBytes == kW1PolyBytes &&
              mldsa65_paths::kZPolyBytes == kZPolyBytes);

bool decode_response_column(Path path, const std::uint8_t* packed, Poly& out) {
    if (path == Path::avx2) return mldsa65_paths::decode_response_avx2(packed, out.data());
    if (path == Path::avx512) return mldsa65_paths::decode_response_avx512(packed, out.data());
    unpack_poly(packed, 20, out);
    for (std::uint32_t& coefficient : out) {
        const std::int32_t value = kGamma1 - static_cast<std::int32_t>(coefficient);
        if (value >= kGamma1 - kBeta || value <= -(kGamma1 - kBeta)) return false;
        coefficient =
            value < 0 ? static_cast<std::uint32_t>(value + kQ) : static_cast<std::uint32_t>(value);
    }
    return true;
}

void use_hints(Path path, const Poly& w, const std::array<bool, kN>& hints,
               std::span<std::uint8_t, kW1PolyBytes> packed) {
    if (path == Path::avx2) {
        return mldsa65_paths::use_hints_avx2(w.data(), hints.data(), packed.data());
    }
    if (path == Path::avx512) {
        return mldsa65_paths::use_hints_avx512(w.data(), hints.data(), packed.data());
    }
    for (std::size_t n = 0; n < kN; n += 2) {
        packed[n / 2] = static_cast<std::uint8_t>(use_hint(w[n], hints[n]) |
                                                  use_hint(w[n + 1], hints[n + 1]) << 4);
    }
}

}  // namespace vorn::mldsa65
