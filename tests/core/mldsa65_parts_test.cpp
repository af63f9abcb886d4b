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

}  // namespace
}  // namespace vorn
