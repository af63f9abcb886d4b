#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/chain_builder.hpp"
#include "tests/support/failure.hpp"
#include "wallet/chain_queries.hpp"
#include "wallet/pending_coins.hpp"

namespace vorn {
namespace {

using test::failure_of;

constexpr std::uint64_t kSubsidy = 5'000'000'000;

// A wallet with three mature coinbases and nothing else.
class PendingCoinsTest : public ::testing::Test {
protected:
    void SetUp() override {
        builder_.extend(3, wallet_);
        builder_.extend(100, test::owner(0x02));
    }

    const ChainState& chain() { return builder_.state(); }

    static bool share_an_input(const Transaction& a, const Transaction& b) {
        return std::any_of(a.inputs.begin(), a.inputs.end(), [&](const TxInput& x) {
            return std::any_of(b.inputs.begin(), b.inputs.end(),
                               [&](const TxInput& y) { return x.prevout == y.prevout; });
        });
    }

    WalletKey key_ = wallet_key_from_seed(Bytes(kWalletSeedBytes, 0x5a));
    KeyId wallet_ = wallet_key_id(key_);
    KeyId recipient_ = test::owner(0x44);
    test::ChainBuilder builder_;
};

TEST_F(PendingCoinsTest, TwoQuickPaymentsNeverSpendTheSameCoins) {
    std::vector<Transaction> sent;
    sent.push_back(build_payment(key_, chain(), recipient_, 6'000'000'000, 1000));
    ASSERT_EQ(sent[0].inputs.size(), 2u);
    // Without the rule the second payment picks the first coin again.
    ASSERT_TRUE(share_an_input(sent[0], build_payment(key_, chain(), recipient_, 1, 0)));

    const Transaction second =
        build_payment(key_, chain(), recipient_, 1, 0, outside_of(pending_outpoints(sent)));
    EXPECT_FALSE(share_an_input(sent[0], second));
    // Both fit in the next block together, as they would not if they shared a coin.
    EXPECT_NO_THROW(build_candidate(chain(), test::owner(0x55),
                                    chain().tip_entry().header.timestamp + 600, {sent[0], second}));

    sent.push_back(second);
    EXPECT_EQ(failure_of([&] {
                  build_payment(key_, chain(), recipient_, 1, 0,
                                outside_of(pending_outpoints(sent)));
              }),
              "insufficient mature funds");
}

TEST_F(PendingCoinsTest, SpendableLeavesOutPendingCoinsUntilABlockSettlesThem) {
    const Transaction payment = build_payment(key_, chain(), recipient_, 1'000'000'000, 1000);
    const std::set<Outpoint> pending = pending_outpoints({&payment, 1});
    EXPECT_EQ(spendable_outside(chain(), wallet_, {}), 3 * kSubsidy);
    EXPECT_EQ(spendable_outside(chain(), wallet_, pending), 2 * kSubsidy);
    // Another owner's pending payment takes nothing from this wallet.
    EXPECT_EQ(spendable_outside(chain(), test::owner(0x02), pending),
              owner_balance(chain(), test::owner(0x02)).spendable_next_block_atoms);

    builder_.add_block({.owner = test::owner(0x02), .transactions = {payment}});
    const std::uint64_t change = kSubsidy - 1'000'000'000 - 1000;
    // Once mined, the spent coin is gone and the change counts in full.
    EXPECT_EQ(spendable_outside(chain(), wallet_, pending), 2 * kSubsidy + change);
}

}  // namespace
}  // namespace vorn
