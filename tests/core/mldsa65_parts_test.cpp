#include "core/mldsa65_parts.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "core/shake.hpp"
#include "tests/support/mldsa_cases.hpp"

namespace vorn {
namespace {

// A key's whole matrix and hash, their streams sharing the lanes, against one stream per
// entry and a SHAKE256 of its own, on random seeds, hashed messages of lengths around the
// rate and every path: a lane that reads another lane's stream, absorbs another entry's
// indices, stops squeezing early or pads the hash wrongly shows as a wrong entry or hash.
// 30 entries and the hash leave lanes without a stream at both vector widths.
TEST(MlDsa65Parts, KeyExpansionEqualsOneStreamPerEntryAndPerHash) {
    constexpr std::size_t kRows = 6, kColumns = 5;
    std::mt19937_64 random(11);
    for (std::size_t hashed_bytes : {0, 1, 135, 136, 137, 272, 1952, 4001}) {
        std::array<std::uint8_t, mldsa65::kSeedBytes> seed;
        for (std::uint8_t& byte : seed) byte = static_cast<std::uint8_t>(random());
        std::vector<std::uint8_t> hashed(hashed_bytes);
        for (std::uint8_t& byte : hashed) byte = static_cast<std::uint8_t>(random());
        std::vector<mldsa65::Poly> expected(kRows * kColumns);
        for (std::size_t entry = 0; entry < expected.size(); ++entry) {
            mldsa65::expand_matrix_entry(seed, static_cast<std::uint8_t>(entry / kColumns),
                                         static_cast<std::uint8_t>(entry % kColumns),
                                         expected[entry]);
        }
        Shake shake(Shake::kShake256Rate);
        shake.absorb(hashed);
        std::array<std::uint8_t, 64> expected_hash;
        shake.squeeze(expected_hash);
        for (mldsa65::Path path : test::available_mldsa65_paths()) {
            std::vector<mldsa65::Poly> entries(expected.size());
            std::array<std::uint8_t, 64> hash{};
            mldsa65::expand_key(path, seed, kRows, kColumns, entries.data(), hashed, hash);
            EXPECT_EQ(hash, expected_hash) << mldsa65::path_name(path) << ", " << hashed_bytes;
            for (std::size_t entry = 0; entry < expected.size(); ++entry) {
                EXPECT_EQ(entries[entry], expected[entry])
                    << mldsa65::path_name(path) << ", entry " << entry / kColumns << ","
                    << entry % kColumns;
            }
        }
    }
}

// Sampling a block a vector at a time against one candidate at a time, from every fill
// level near the end and from empty, on blocks whose candidates crowd around q and 2^23 so
// that rejections come often and in every lane: a wrong lane order, a rejection kept, a
// write past the polynomial's end or a block's tail left unread shows.
TEST(MlDsa65Parts, VectorSamplingEqualsOneCandidateAtATime) {
    std::mt19937_64 random(13);
    const std::uint32_t near[] = {
        mldsa65::kQ - 2, mldsa65::kQ - 1, mldsa65::kQ, mldsa65::kQ + 1, 0x7fffff, 0, 0xffffff};
    for (int round = 0; round < 200; ++round) {
        mldsa65::SampleBuffer block{};
        for (std::size_t k = 0; k < 56; ++k) {
            const std::uint32_t value =
                random() % 2 ? near[random() % std::size(near)] : std::uint32_t(random());
            for (std::size_t byte = 0; byte < 3; ++byte) {
                block[3 * k + byte] = static_cast<std::uint8_t>(value >> (8 * byte));
            }
        }
        for (std::uint8_t& byte : std::span(block).subspan(168)) {
            byte = static_cast<std::uint8_t>(random());
        }
        const std::size_t start = round % 4 == 0 ? 0 : mldsa65::kN - 60 + round % 61;
        mldsa65::Poly expected;
        expected.fill(7);
        std::size_t expected_filled = start;
        for (std::size_t k = 0; k < 56 && expected_filled < mldsa65::kN; ++k) {
            const std::uint32_t value = mldsa65::unpack(block.data(), k, 24) & 0x7fffff;
            if (value < mldsa65::kQ) expected[expected_filled++] = value;
        }
        for (mldsa65::Path path : test::available_mldsa65_paths()) {
            mldsa65::Poly out;
            out.fill(7);
            const std::size_t filled = mldsa65::sample_uniform(path, block, out, start);
            ASSERT_EQ(filled, expected_filled) << mldsa65::path_name(path) << ", round " << round;
            ASSERT_TRUE(std::equal(out.begin(), out.begin() + filled, expected.begin()))
                << mldsa65::path_name(path) << ", round " << round;
        }
    }
}

// Whole-polynomial unpacking against one value at a time, at the widths with their own
// grouped reading (10, 20) and others, on random bytes.
TEST(MlDsa65Parts, PolynomialUnpackingEqualsOneValueAtATime) {
    std::mt19937_64 random(12);
    for (std::size_t bits : {4, 10, 13, 20, 23}) {
        std::vector<std::uint8_t> packed(32 * bits);
        for (std::uint8_t& byte : packed) byte = static_cast<std::uint8_t>(random());
        mldsa65::Poly poly;
        mldsa65::unpack_poly(packed.data(), bits, poly);
        for (std::size_t n = 0; n < mldsa65::kN; ++n) {
            ASSERT_EQ(poly[n], mldsa65::unpack(packed.data(), n, bits)) << bits << " bits, " << n;
        }
    }
}

// Every r in [0, q) with and without a hint against the standard's UseHint built on
// decompose.
TEST(MlDsa65Parts, UseHintFollowsDecomposeEverywhere) {
    for (std::uint32_t r = 0; r < mldsa65::kQ; ++r) {
        const mldsa65::Decomposed parts = mldsa65::decompose(r);
        const std::uint32_t moved = parts.low > 0 ? (parts.high + 1) % 16 : (parts.high + 15) % 16;
        ASSERT_EQ(mldsa65::use_hint(r, false), parts.high) << r;
        ASSERT_EQ(mldsa65::use_hint(r, true), moved) << r;
    }
}

// Every path's packed rows against use_hint one coefficient at a time, over every r in
// [0, q), each once with and once without its hint, the hints differing between neighbours
// so that a lane that reads another's hint shows.
TEST(MlDsa65Parts, PackedHintsEqualUseHintOfEveryResidue) {
    for (mldsa65::Path path : test::available_mldsa65_paths()) {
        for (std::uint32_t first = 0; first < mldsa65::kQ; first += mldsa65::kN) {
            for (bool flip : {false, true}) {
                mldsa65::Poly w;
                std::array<bool, mldsa65::kN> hints;
                for (std::size_t n = 0; n < mldsa65::kN; ++n) {
                    // Past q - 1 the row wraps to 0, which the first row also covers.
                    w[n] = (first + static_cast<std::uint32_t>(n)) % mldsa65::kQ;
                    hints[n] = ((n * 7 + first / mldsa65::kN) % 3 == 0) != flip;
                }
                std::array<std::uint8_t, mldsa65::kW1PolyBytes> packed;
                mldsa65::use_hints(path, w, hints, packed);
                for (std::size_t n = 0; n < mldsa65::kN; ++n) {
                    ASSERT_EQ(packed[n / 2] >> (4 * (n % 2)) & 15,
                              mldsa65::use_hint(w[n], hints[n]))
                        << mldsa65::path_name(path) << ", r = " << w[n] << ", hint " << hints[n];
                }
            }
        }
    }
}

// A column of z with one coefficient at or next to the bound (or at the ends of what 20
// bits hold), at every position, on every path against the portable one: the same answer,
// and where it accepts, the same residues.
TEST(MlDsa65Parts, ResponseColumnsDecodeAlikeAtEveryPosition) {
    std::mt19937_64 random(13);
    constexpr std::int32_t kBound = mldsa65::kGamma1 - mldsa65::kBeta;
    const auto pack = [](const std::array<std::int32_t, mldsa65::kN>& z) {
        std::array<std::uint8_t, mldsa65::kZPolyBytes> packed{};
        for (std::size_t n = 0; n < mldsa65::kN; ++n) {
            const std::uint32_t value = static_cast<std::uint32_t>(mldsa65::kGamma1 - z[n]);
            for (std::size_t bit = 0; bit < 20; ++bit) {
                packed[(20 * n + bit) / 8] |=
                    static_cast<std::uint8_t>((value >> bit & 1) << ((20 * n + bit) % 8));
            }
        }
        return packed;
    };
    for (std::int32_t edge :
         {kBound - 1, -(kBound - 1), kBound, -kBound, mldsa65::kGamma1, -mldsa65::kGamma1 + 1}) {
        for (std::size_t position = 0; position < mldsa65::kN; ++position) {
            std::array<std::int32_t, mldsa65::kN> z;
            for (std::int32_t& value : z) {
                value = static_cast<std::int32_t>(random() % (2 * kBound - 1)) - (kBound - 1);
            }
            z[position] = edge;
            const auto packed = pack(z);
            mldsa65::Poly expected;
            const bool expected_valid =
                mldsa65::decode_response_column(mldsa65::Path::portable, packed.data(), expected);
            ASSERT_EQ(expected_valid, edge > -kBound && edge < kBound) << edge;
            if (expected_valid) {
                ASSERT_EQ(expected[position],
                          static_cast<std::uint32_t>(edge < 0 ? edge + mldsa65::kQ : edge));
            }
            for (mldsa65::Path path : test::available_mldsa65_paths()) {
                mldsa65::Poly out;
                ASSERT_EQ(mldsa65::decode_response_column(path, packed.data(), out), expected_valid)
                    << mldsa65::path_name(path) << ", z = " << edge << " at " << position;
                if (expected_valid) {
                    ASSERT_EQ(out, expected)
                        << mldsa65::path_name(path) << ", z = " << edge << " at " << position;
                }
            }
        }
    }
}

}  // namespace
}  // namespace vorn
