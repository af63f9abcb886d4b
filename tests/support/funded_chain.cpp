/*
 * Mines one block per requested coin to alice's shared key, then adds kCoinbaseMaturity blocks so
 * that even the newest output can be spent.
 */
#include "tests/support/funded_chain.hpp"

#include "core/money.hpp"

namespace vorn::test {

const TestKey& alice_key() {
    // Built on the first call and kept, so fixtures can hold references.
    static const TestKey key;
    return key;
}

const TestKey& bob_key() {
    static const TestKey key;
    return key;
}

std::vector<Spendable> FundedChain::fund_alice(std::size_t coins) {
    std::vector<Spendable> outputs;
    for (std::size_t i = 0; i < coins; ++i) {
        outputs.push_back(coinbase_output(builder_.add_block({.owner = alice_.id}), alice_));
    }
    builder_.extend(kCoinbaseMaturity);
    return outputs;
}

}  // namespace vorn::test
