#pragma once

#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/chain_builder.hpp"

namespace vorn::test {

// Alice and bob, whose keys are made once for the whole test program: generating ML-DSA-65
// keys is the slow part of a test that pays.
const TestKey& alice_key();
const TestKey& bob_key();

// The start of every test that spends: a chain whose first blocks pay alice, with enough
// blocks on top that their coinbases have matured.
class FundedChain : public ::testing::Test {
protected:
    // `coins` blocks paying alice, then 100 empty ones; alice's outputs in height order.
    std::vector<Spendable> fund_alice(std::size_t coins);

    const TestKey& alice_ = alice_key();
    const TestKey& bob_ = bob_key();
    ChainBuilder builder_;
};

}  // namespace vorn::test
