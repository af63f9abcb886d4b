#include "core/mldsa65_parts.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "tests/support/mldsa_cases.hpp"

namespace vorn {
namespace {

// The whole matrix expanded side by side against one stream per entry, on random seeds and
// every path: a lane that reads another lane's stream, absorbs another entry's indices or
// stops squeezing early shows as a wrong entry. 30 entries leave a part-filled last call
// at both vector widths.
TEST(MlDsa65Parts, MatrixExpansionEqualsOneStreamPerEntry) {
    constexpr std::size_t kRows = 6, kColumns = 5;
    std::mt19937_64 random(11);
    for (int round = 0; round < 4; ++round) {
        std::array<std::uint8_t, 32> seed;
        for (std::uint8_t& byte : seed) byte = static_cast<std::uint8_t>(random());
        std::vector<mldsa65::Poly> expected(kRows * kColumns);
        for (std::size_t entry = 0; entry < expected.size(); ++entry) {
            mldsa65::expand_matrix_entry(seed, static_cast<std::uint8_t>(entry / kColumns),
                                         static_cast<std::uint8_t>(entry % kColumns),
                                         expected[entry]);
        }
        for (mldsa65::Path path : test::available_mldsa65_paths()) {
            std::vector<mldsa65::Poly> entries(expected.size());
            mldsa65::expand_matrix(path, seed, kRows, kColumns, entries.data());
            for (std::size_t entry = 0; entry < expected.size(); ++entry) {
                EXPECT_EQ(entries[entry], expected[entry])
                    << mldsa65::path_name(path) << ", entry " << entry / kColumns << ","
                    << entry % kColumns;
            }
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

}  // namespace
}  // namespace vorn
