/*
 * Checks the text forms of amounts, the high-fee warning and how build_payment picks coins,
 * returns change, signs and refuses. The payment tests share one chain, built once for the suite,
 * and only read it. Most of them compare the built transaction with the wallet's mature outpoints
 * in UTXO set order, then try it as the only transaction of a candidate block.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/mldsa.hpp"
#include "core/money.hpp"
#include "tests/support/chain_builder.hpp"
#include "tests/support/failure.hpp"
#include "wallet/payment.hpp"

namespace vorn {
namespace {

using test::failure_of;

TEST(PaymentText, AtomAmounts) {
    struct Case {
        std::string text;
        std::optional<std::uint64_t> value;
    };
    // The limit, 2'100'000'000'000'000 atoms, is accepted and one more is refused.
    // 18446744073709551616 is 2^64, which would wrap to 0 in 64 bits and pass for a valid amount
    // if overflow went unnoticed. Leading zeros are fine, but signs, spaces, points and exponents
    // are not.
    for (const Case& c : std::vector<Case>{
             {"0", 0},
             {"007", 7},
             {"2100000000000000", kMoneyLimit},
             {"2100000000000001", std::nullopt},
             {"18446744073709551616", std::nullopt},
             {"", std::nullopt},
             {"-1", std::nullopt},
             {"+1", std::nullopt},
             {" 1", std::nullopt},
             {"1.5", std::nullopt},
             {"1e3", std::nullopt},
         }) {
        // A null value marks text that must be refused, which keeps it apart from "0", a valid
        // amount.
        if (c.value) {
            EXPECT_EQ(parse_atoms(c.text), *c.value) << c.text;
        } else {
            EXPECT_EQ(failure_of([&] { parse_atoms(c.text); }), "invalid atomic-unit amount")
                << c.text;
        }
    }
}

TEST(PaymentText, AmountsInVorn) {
    EXPECT_EQ(format_vorn(0), "0.00000000");
    EXPECT_EQ(format_vorn(1), "0.00000001");
    EXPECT_EQ(format_vorn(250'000'000), "2.50000000");
    EXPECT_EQ(format_vorn(100'000'000), "1.00000000");
    EXPECT_EQ(format_vorn(kMoneyLimit), "21000000.00000000");
}

// The bound is the smaller of the amount and one VORN (100'000'000 atoms), and a fee equal to it
// is not yet high: 5 on an amount of 5 passes, 6 does not.
TEST(PaymentText, UnusuallyHighFeeThresholds) {
    EXPECT_FALSE(fee_is_unusually_high(100'000'000, 100'000'000));
    EXPECT_TRUE(fee_is_unusually_high(100'000'000, 100'000'001));
    EXPECT_FALSE(fee_is_unusually_high(5, 5));
    EXPECT_TRUE(fee_is_unusually_high(5, 6));
    // Above one VORN of amount, one VORN of fee is the bound.
    EXPECT_FALSE(fee_is_unusually_high(1'000'000'000, 100'000'000));
    EXPECT_TRUE(fee_is_unusually_high(1'000'000'000, 100'000'001));
}

constexpr std::uint64_t kSubsidy = 5'000'000'000;

// A chain whose first 13 blocks pay the wallet, then 100 blocks pay someone else (so those
// 13 coinbases are mature in the next block), then two more pay the wallet and are not.
class PaymentTest : public ::testing::Test {
protected:
    // Runs once for the whole suite, as the 115 blocks are the same for each test. The 13 mature
    // coins are one more than a payment can take under the relay size policy, which the size test
    // depends on.
    static void SetUpTestSuite() {
        key_ = new WalletKey(wallet_key_from_seed(Bytes(kWalletSeedBytes, 0x17)));
        builder_ = new test::ChainBuilder();
        const KeyId owner = wallet_key_id(*key_);
        for (int i = 0; i < 13; ++i) builder_->extend(1, owner);
        builder_->extend(100, test::owner(0x99));
        builder_->extend(2, owner);
    }
    static void TearDownTestSuite() {
        delete builder_;
        delete key_;
    }

    static const ChainState& chain() { return builder_->state(); }
    // Maturity is judged at the height where a payment could first be mined, one above the tip.
    static std::uint64_t next_height() { return chain().tip_entry().header.height + 1; }

    // The wallet's outputs that the next block may spend, in the order the UTXO set keeps.
    static std::vector<Outpoint> mature_outpoints() {
        // Worked out from the chain apart from build_payment, so the tests can compare its choice
        // with this list.
        std::vector<Outpoint> result;
        for (const auto& [outpoint, coin] : chain().active_set()) {
            if (coin.owner == wallet_key_id(*key_) && is_spendable_at(coin, next_height())) {
                result.push_back(outpoint);
            }
        }
        return result;
    }

    // The dry run the wallet makes: the payment as the only transaction of the next block.
    static void expect_valid_in_next_block(const Transaction& tx) {
        // A broken consensus rule is expected to surface as an exception from build_candidate. The
        // miner's key, 0x55, is not the wallet's.
        EXPECT_NO_THROW(build_candidate(chain(), test::owner(0x55),
                                        chain().tip_entry().header.timestamp + 600, {tx}));
    }

    // Shared by all tests of the suite, so a test must not extend the chain or replace the key:
    // the others count on height 115 and 13 mature coins.
    static WalletKey* key_;
    static test::ChainBuilder* builder_;
};

WalletKey* PaymentTest::key_ = nullptr;
test::ChainBuilder* PaymentTest::builder_ = nullptr;

TEST_F(PaymentTest, ImmatureCoinbasesAreNotSpendable) {
    ASSERT_EQ(next_height(), 116u);
    // A coinbase from height 16 is exactly 100 blocks old at 116 and 99 at 115. For height 10 an
    // unsigned subtraction would wrap to a huge age, so the order of the heights matters too.
    Coin coin{kSubsidy, {}, 16, true};
    EXPECT_TRUE(is_spendable_at(coin, 116));
    EXPECT_FALSE(is_spendable_at(coin, 115));
    EXPECT_FALSE(is_spendable_at(coin, 10));  // a height below the coin's is never mature
    coin.coinbase = false;
    // Without the coinbase flag there is no waiting time: the coin is spendable at its own height.
    EXPECT_TRUE(is_spendable_at(coin, 16));
    // The coinbases at heights 1 to 13 count, while those at 114 and 115 are too young.
    EXPECT_EQ(mature_outpoints().size(), 13u);
}

TEST_F(PaymentTest, SelectsInOutpointOrderAndReturnsChange) {
    const KeyId recipient = test::owner(0x21);
    // Needs two coins: the first two in outpoint order, whatever their heights.
    Transaction tx = build_payment(*key_, chain(), recipient, kSubsidy + 1, 1000);
    std::vector<Outpoint> expected = mature_outpoints();
    ASSERT_EQ(tx.inputs.size(), 2u);
    EXPECT_EQ(tx.inputs[0].prevout, expected[0]);
    EXPECT_EQ(tx.inputs[1].prevout, expected[1]);
    ASSERT_EQ(tx.outputs.size(), 2u);
    EXPECT_EQ(tx.outputs[0], (TxOutput{kSubsidy + 1, recipient}));
    // The change is 10'000'000'000 - 5'000'000'001 - 1000 = 4'999'998'999 atoms, and it follows
    // the recipient's output.
    EXPECT_EQ(tx.outputs[1], (TxOutput{2 * kSubsidy - kSubsidy - 1 - 1000, wallet_key_id(*key_)}));
    EXPECT_EQ(tx.version, 1u);
    EXPECT_EQ(tx.coinbase_height, 0u);
    expect_valid_in_next_block(tx);
}

TEST_F(PaymentTest, ChangeOfOneAtomStillComesBack) {
    // However small, the change is the payer's: dropping it would hand it to the miner.
    Transaction tx = build_payment(*key_, chain(), test::owner(0x21), kSubsidy - 11, 10);
    ASSERT_EQ(tx.outputs.size(), 2u);
    EXPECT_EQ(tx.outputs[1], (TxOutput{1, wallet_key_id(*key_)}));
    expect_valid_in_next_block(tx);
}

TEST_F(PaymentTest, ExactCoverHasNoChange) {
    // Amount and fee add up to exactly one coin, so a second input or a change output of zero
    // would be wrong.
    Transaction tx = build_payment(*key_, chain(), test::owner(0x21), kSubsidy - 10, 10);
    ASSERT_EQ(tx.inputs.size(), 1u);
    EXPECT_EQ(tx.inputs[0].prevout, mature_outpoints()[0]);
    ASSERT_EQ(tx.outputs.size(), 1u);
    EXPECT_EQ(tx.outputs[0].value, kSubsidy - 10);
    expect_valid_in_next_block(tx);
}

TEST_F(PaymentTest, EveryInputIsSignedOverItsOwnMessage) {
    Transaction tx = build_payment(*key_, chain(), test::owner(0x21), 2 * kSubsidy, 0);
    ASSERT_EQ(tx.inputs.size(), 2u);
    const Bytes public_key = wallet_public_key(*key_);
    for (std::uint32_t i = 0; i < tx.inputs.size(); ++i) {
        // The signed message also covers the coin being spent, so it is looked up in the UTXO set.
        // That works only because the payment has not been mined.
        const Coin& spent = chain().active_set().at(tx.inputs[i].prevout);
        EXPECT_EQ(tx.inputs[i].public_key, public_key);
        // Each message is made with the input's own index, so a signature copied from the other
        // input would fail here.
        EXPECT_TRUE(mldsa_verify(public_key, signature_message(kLocalNet, tx, i, spent),
                                 tx.inputs[i].signature));
    }
    // Signing is randomised: the same payment signed again is another transaction.
    Transaction again = build_payment(*key_, chain(), test::owner(0x21), 2 * kSubsidy, 0);
    EXPECT_NE(transaction_id(again), transaction_id(tx));
}

TEST_F(PaymentTest, RelaySizeAllowsTwelveInputsNotThirteen) {
    // Eleven coins fall one atom short, so a twelfth is needed and nearly all of it returns as
    // change. This is the larger two-output form.
    Transaction twelve = build_payment(*key_, chain(), test::owner(0x21), 11 * kSubsidy + 1, 0);
    EXPECT_EQ(twelve.inputs.size(), 12u);
    EXPECT_EQ(twelve.outputs.size(), 2u);
    expect_valid_in_next_block(twelve);
    // This needs all 13 mature coins, and the wallet has them, so the refusal comes from the size
    // and not from a lack of funds.
    EXPECT_EQ(
        failure_of([] { build_payment(*key_, chain(), test::owner(0x21), 12 * kSubsidy + 1, 0); }),
        "payment exceeds relay size policy; use a smaller payment or consolidate inputs");
}

TEST_F(PaymentTest, Refusals) {
    const KeyId to = test::owner(0x21);
    struct Case {
        const char* what;
        std::uint64_t amount;
        std::uint64_t fee;
        const char* message;
    };
    // The third case has an amount and a fee that are each within the limit, and only their sum
    // exceeds it. The last asks for one atom more than the 13 mature coins hold, though the wallet
    // owns 15 coins.
    for (const Case& c : std::vector<Case>{
             {"zero amount", 0, 0, "payment amount or fee range"},
             {"amount above the money limit", kMoneyLimit + 1, 0, "payment amount or fee range"},
             {"fee past the money limit", kMoneyLimit, 1, "payment amount or fee range"},
             // The two immature coinbases of the wallet do not count.
             {"only immature funds beyond", 13 * kSubsidy, 1, "insufficient mature funds"},
         }) {
        EXPECT_EQ(failure_of([&] { build_payment(*key_, chain(), to, c.amount, c.fee); }),
                  c.message)
            << c.what;
    }
    // A key that owns nothing on this chain gets the same refusal as one with too little.
    WalletKey stranger = wallet_key_from_seed(Bytes(kWalletSeedBytes, 0x18));
    EXPECT_EQ(failure_of([&] { build_payment(stranger, chain(), to, 1, 0); }),
              "insufficient mature funds");
}

TEST_F(PaymentTest, FilterNarrowsTheCandidates) {
    // Any index but 0 would do: without the filter the first outpoint is the one picked.
    const Outpoint chosen = mature_outpoints()[5];
    // Amount and fee equal one coin, so the chosen coin is enough alone and leaves no change.
    Transaction tx =
        build_payment(*key_, chain(), test::owner(0x21), 1000, kSubsidy - 1000,
                      [&](const Outpoint& outpoint, const Coin&) { return outpoint == chosen; });
    ASSERT_EQ(tx.inputs.size(), 1u);
    EXPECT_EQ(tx.inputs[0].prevout, chosen);
    EXPECT_EQ(tx.outputs.size(), 1u);
}

}  // namespace
}  // namespace vorn
