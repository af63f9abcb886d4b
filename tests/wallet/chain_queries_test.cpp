/*
 * Checks what a wallet reads from the chain: its balance, its history, and whether a payment is
 * confirmed, still open or beaten by another. The balance test grows its own chain one step across
 * the maturity limit. The history tests share a fixture that mines one payment and keeps a second
 * one, signed from the same coins, that can no longer be mined.
 */
#include <gtest/gtest.h>

#include "tests/support/chain_builder.hpp"
#include "tests/support/failure.hpp"
#include "wallet/chain_queries.hpp"
#include "wallet/payment.hpp"

namespace vorn {
namespace {

constexpr std::uint64_t kSubsidy = 5'000'000'000;

TEST(WalletBalance, CoinbaseCountsAsSpendableOnceMatureInTheNextBlock) {
    test::ChainBuilder builder;
    const KeyId wallet = test::owner(0x01);
    builder.extend(1, wallet);  // the coinbase at height h = 1
    builder.extend(98, test::owner(0x02));
    ASSERT_EQ(builder.state().tip_entry().header.height, 99u);  // h + 98
    Balance balance = owner_balance(builder.state(), wallet);
    EXPECT_EQ(balance.total_atoms, kSubsidy);
    // The next block is height 100, only 99 past the coinbase at height 1, so the coin counts in
    // the total but not as spendable.
    EXPECT_EQ(balance.spendable_next_block_atoms, 0u);

    builder.extend(1, test::owner(0x02));  // h + 99: the next block is h + 100
    balance = owner_balance(builder.state(), wallet);
    EXPECT_EQ(balance.total_atoms, kSubsidy);
    EXPECT_EQ(balance.spendable_next_block_atoms, kSubsidy);

    EXPECT_EQ(owner_balance(builder.state(), test::owner(0x03)).total_atoms, 0u);
}

// One mined payment from a wallet with two coinbases: its history and the recipient's.
class WalletHistoryTest : public ::testing::Test {
protected:
    // The wallet's coinbases are at heights 1 and 2 and the other owner's at 3 to 102, so both
    // wallet coins are mature for the payment's block, height 103.
    void SetUp() override {
        first_ = builder_.extend(1, wallet_);
        builder_.extend(1, wallet_);
        builder_.extend(100, test::owner(0x02));
        // Amount and fee come to 7'000'001'000 atoms, more than one coin of 5'000'000'000, so both
        // coins are spent and 2'999'999'000 comes back as change.
        payment_ = build_payment(key_, builder_.state(), recipient_, 7'000'000'000, 1000);
        // Signed from the same chain, so it spends the same first coin.
        rival_ = build_payment(key_, builder_.state(), recipient_, 1'000'000'000, 1000);
        // Must come after both payments are built: once this block is in, the coins that the rival
        // spends have left the UTXO set.
        builder_.add_block({.owner = test::owner(0x02), .transactions = {payment_}});
    }

    // Declared before wallet_, whose initializer reads it: members are initialized in the order of
    // declaration.
    WalletKey key_ = wallet_key_from_seed(Bytes(kWalletSeedBytes, 0x33));
    KeyId wallet_ = wallet_key_id(key_);
    KeyId recipient_ = test::owner(0x44);
    test::ChainBuilder builder_;
    Block first_;
    Transaction payment_;
    Transaction rival_;
};

TEST_F(WalletHistoryTest, PaymentShowsSpentInputsAndChange) {
    const ChainState& chain = builder_.state();
    std::vector<HistoryEntry> history = owner_history(chain, wallet_);
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0].height, 1u);
    EXPECT_EQ(history[0].txid, transaction_id(first_.transactions.at(0)));
    EXPECT_EQ(history[0].received_atoms, kSubsidy);
    EXPECT_EQ(history[0].spent_atoms, 0u);
    EXPECT_EQ(history[1].height, 2u);
    EXPECT_EQ(history[2].height, 103u);
    EXPECT_EQ(history[2].txid, transaction_id(payment_));
    // Spent and received are gross figures: 10'000'000'000 out and 2'999'999'000 back, a
    // difference of the amount plus the fee.
    EXPECT_EQ(history[2].spent_atoms, 2 * kSubsidy);
    EXPECT_EQ(history[2].received_atoms, 2 * kSubsidy - 7'000'000'000 - 1000);

    std::vector<HistoryEntry> received = owner_history(chain, recipient_);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].height, 103u);
    EXPECT_EQ(received[0].received_atoms, 7'000'000'000u);
    EXPECT_EQ(received[0].spent_atoms, 0u);

    EXPECT_TRUE(owner_history(chain, test::owner(0x77)).empty());
}

TEST_F(WalletHistoryTest, ConfirmationHeightOfATransaction) {
    const ChainState& chain = builder_.state();
    EXPECT_EQ(confirmation_height(chain, transaction_id(payment_)), 103u);
    // Built after the payment was mined, so its only possible coin is that payment's change. It is
    // never added to a block, hence no height.
    Transaction unmined = build_payment(key_, chain, recipient_, 1, 0);
    EXPECT_EQ(confirmation_height(chain, transaction_id(unmined)), std::nullopt);
}

TEST_F(WalletHistoryTest, PaymentStandingTellsAPaymentWhoseInputIsSpentElsewhere) {
    const ChainState& chain = builder_.state();
    PaymentStanding mined = payment_standing(chain, payment_);
    EXPECT_EQ(mined.kind, PaymentStanding::Kind::confirmed);
    EXPECT_EQ(mined.height, 103u);

    // For a conflict, the height and the spender describe the transaction that took the input, not
    // the rival itself.
    PaymentStanding rival = payment_standing(chain, rival_);
    EXPECT_EQ(rival.kind, PaymentStanding::Kind::conflicted);
    EXPECT_EQ(rival.height, 103u);
    EXPECT_EQ(rival.spender, transaction_id(payment_));

    // The change of the mined payment is still unspent: a payment from it may yet confirm.
    Transaction unmined = build_payment(key_, chain, recipient_, 1, 0);
    EXPECT_EQ(payment_standing(chain, unmined).kind, PaymentStanding::Kind::unconfirmed);
}

}  // namespace
}  // namespace vorn
