/*
 * Builds blocks on a small test chain and hands their transactions to validate_transactions,
 * together with a view of the coins unspent at the tip. Most checks turn the outcome into text
 * through failure_of, which gives the message of the failure or "no failure", so a test pins both
 * the rule and the order in which rules are judged. The others read the returned fees and delta.
 * Validating does not extend the chain, so one funded coin can serve case after case; where a test
 * needs an altered coin set it layers views or copies the chain state.
 */
#include <gtest/gtest.h>

#include "core/money.hpp"
#include "core/validation.hpp"
#include "tests/support/chain_builder.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/funded_chain.hpp"

namespace vorn {
namespace {

using test::ChainBuilder;
using test::coinbase_output;
using test::failure_of;
using test::make_spend;
using test::Spendable;
using test::TestKey;

// A chain whose first coinbase (5,000,000,000 atoms to alice at height 1) has matured:
// the tip is at height 101.
class Validation : public test::FundedChain {
protected:
    void SetUp() override { funds_ = fund_alice(1).front(); }

    // Validates a block of `txs` on the tip, as the builder would make it.
    std::string verdict(std::vector<Transaction> txs,
                        std::optional<std::uint64_t> coinbase_value = std::nullopt) {
        Block block =
            builder_.make_block({.transactions = std::move(txs), .coinbase_value = coinbase_value});
        // The lambda delays the call so that failure_of can catch what it throws.
        return failure_of(
            [&] { validate_transactions(block, view_at(builder_.state(), builder_.tip())); });
    }

    // There is one output and no change, so whatever `amount` leaves of the coin is the fee.
    Transaction pay(const Spendable& from, std::uint64_t amount, const TestKey& to) {
        return make_spend(kLocalNet, {from}, {TxOutput{amount, to.id}});
    }

    Spendable funds_;
};

TEST_F(Validation, SpendingWithinOneBlockButNeverForward) {
    Transaction to_bob = pay(funds_, 4'000'000'000, bob_);
    // Bob's coin is not in the chain yet, so it is described by hand: output 0 of to_bob, at
    // height 102 because the tip is at 101.
    Spendable bobs{Outpoint{transaction_id(to_bob), 0}, Coin{4'000'000'000, bob_.id, 102, false},
                   &bob_};
    Transaction onward = pay(bobs, 3'000'000'000, alice_);

    Block block = builder_.make_block({.transactions = {to_bob, onward}});
    ValidationResult result =
        validate_transactions(block, view_at(builder_.state(), builder_.tip()));
    // Each payment leaves 1,000,000,000 atoms: 5,000,000,000 less 4,000,000,000, then
    // 4,000,000,000 less 3,000,000,000.
    EXPECT_EQ(result.fees, 2'000'000'000u);
    // Bob's output was created and spent inside the block: it leaves no entry.
    for (const DeltaEntry& entry : result.delta) EXPECT_NE(entry.outpoint, bobs.outpoint);
    ASSERT_EQ(result.delta.size(), 3u);  // alice's coin spent, coinbase and onward created
    // The delta must come out ordered by outpoint, not in the order the transactions touched the
    // coins.
    EXPECT_TRUE(std::is_sorted(result.delta.begin(), result.delta.end(),
                               [](auto& a, auto& b) { return a.outpoint < b.outpoint; }));
    // A spent coin has a value before and none after; a created coin has the reverse. The spent
    // entry must also carry the full coin as it was.
    for (const DeltaEntry& entry : result.delta) {
        if (entry.outpoint == funds_.outpoint) {
            EXPECT_EQ(entry.before, funds_.coin);
            EXPECT_FALSE(entry.after);
        } else {
            EXPECT_FALSE(entry.before);
            EXPECT_TRUE(entry.after);
        }
    }

    // With the order reversed, onward looks for an output that to_bob has not created yet, so it
    // is refused although the block as a whole contains its source.
    EXPECT_EQ(verdict({onward, to_bob}), "missing UTXO");
}

TEST_F(Validation, RulesAndTheirMessages) {
    Transaction good = pay(funds_, 1000, bob_);

    Transaction twice = make_spend(kLocalNet, {funds_, funds_}, {TxOutput{1, bob_.id}});
    Spendable absent = funds_;
    absent.outpoint.index = 7;
    // This breaks two rules at once, a repeated outpoint and a coin that does not exist. Expecting
    // "double spend" pins that repeats are found before coins are looked up.
    Transaction absent_twice = make_spend(kLocalNet, {absent, absent}, {TxOutput{1, bob_.id}});

    Spendable stolen = funds_;
    stolen.owner = &bob_;  // bob signs for alice's coin
    Transaction bad_signature = good;
    // Flipping one bit keeps the length right, so the refusal has to come from verifying the
    // signature.
    bad_signature.inputs[0].signature[10] ^= 1;
    Transaction short_key = good;
    short_key.inputs[0].public_key.pop_back();

    Transaction zero_output = pay(funds_, 0, bob_);
    Transaction no_outputs = make_spend(kLocalNet, {funds_}, {});
    Transaction bad_version = good;
    bad_version.version = 2;
    Transaction not_coinbase = good;
    not_coinbase.coinbase_height = 5;
    Transaction no_inputs;
    no_inputs.outputs.push_back(TxOutput{1, bob_.id});
    // One atom more than the 5,000,000,000 coming in, the smallest possible overspend.
    Transaction overspend = pay(funds_, 5'000'000'001, bob_);
    // The outputs add up to kMoneyLimit + 1, which is also far above the input. Expecting "money
    // range" pins that the limit is judged before the overspend.
    Transaction over_money =
        make_spend(kLocalNet, {funds_}, {TxOutput{kMoneyLimit, bob_.id}, TxOutput{1, bob_.id}});

    // Each case puts its transactions behind a valid coinbase. In the last case the second copy
    // would also find its coin spent, so "duplicate transaction" shows that repeated transactions
    // are caught before that lookup; the pair with different amounts has different ids and does
    // reach it.
    struct {
        const char* name;
        std::vector<Transaction> txs;
        const char* message;
    } cases[] = {
        {"valid payment", {good}, "no failure"},
        {"same outpoint twice, before any lookup", {absent_twice}, "double spend"},
        {"same outpoint twice", {twice}, "double spend"},
        {"two transactions spending one outpoint", {good, pay(funds_, 999, bob_)}, "missing UTXO"},
        {"key of another owner",
         {make_spend(kLocalNet, {stolen}, {TxOutput{1, bob_.id}})},
         "wrong owner"},
        {"altered signature", {bad_signature}, "invalid or unavailable ML-DSA signature"},
        {"short public key", {short_key}, "ML-DSA-65 public key length"},
        {"zero output", {zero_output}, "zero output"},
        {"no outputs", {no_outputs}, "transaction version or empty outputs"},
        {"version 2", {bad_version}, "transaction version or empty outputs"},
        {"coinbase height outside the coinbase", {not_coinbase}, "coinbase structure"},
        {"second transaction without inputs", {no_inputs}, "coinbase structure"},
        {"outputs above the inputs", {overspend}, "overspend"},
        {"outputs above the money limit", {over_money}, "money range"},
        {"the same transaction twice", {good, good}, "duplicate transaction"},
    };
    for (const auto& c : cases) {
        std::vector<Transaction> txs = c.txs;
        // The builder makes a block with just a coinbase and the cases are appended afterwards, so
        // malformed transactions do not pass through it. The header is not redone and the coinbase
        // does not claim the fees; the valid payment passes all the same.
        Block block = builder_.make_block({});
        block.transactions.insert(block.transactions.end(), txs.begin(), txs.end());
        EXPECT_EQ(failure_of([&] {
                      validate_transactions(block, view_at(builder_.state(), builder_.tip()));
                  }),
                  c.message)
            << c.name;
    }
}

// An output that would land on a coin still unspent is refused, whichever output it is and
// whether the coin is in the chain's set or in a view above it; one a view has spent again
// is free.
TEST_F(Validation, AnOutputOnAnUnspentCoinIsRefused) {
    const Transaction two_outputs =
        make_spend(kLocalNet, {funds_}, {TxOutput{1000, bob_.id}, TxOutput{2000, bob_.id}});
    const Hash512 id = transaction_id(two_outputs);
    const Block block = builder_.make_block({.transactions = {two_outputs}});
    const Coin taken_coin{1, alice_.id, 1, false};
    for (std::uint32_t index : {0u, 1u}) {
        // The views are stacked by address: tip below, then taken, then spent_again. The lower
        // ones are declared first so that they outlive those above.
        const CoinsView tip = view_at(builder_.state(), builder_.tip());
        CoinsView taken(&tip);
        taken.set(Outpoint{id, index}, taken_coin);
        EXPECT_EQ(failure_of([&] { validate_transactions(block, taken); }), "UTXO overwrite")
            << index;
        CoinsView spent_again(&taken);
        // Setting nullopt hides the coin that the view below still holds, which makes the outpoint
        // free again.
        spent_again.set(Outpoint{id, index}, std::nullopt);
        EXPECT_EQ(failure_of([&] { validate_transactions(block, spent_again); }), "no failure")
            << index;

        // The coin goes into a copy of the state, so the builder's own set is unchanged when the
        // loop comes to the second index.
        ChainState state = builder_.state();
        state.active.apply({DeltaEntry{Outpoint{id, index}, std::nullopt, taken_coin}});
        EXPECT_EQ(failure_of([&] { validate_transactions(block, view_at(state, state.tip)); }),
                  "UTXO overwrite")
            << index;
    }
}

TEST_F(Validation, CoinbaseShape) {
    Block block = builder_.make_block({});
    CoinsView view = view_at(builder_.state(), builder_.tip());

    Block wrong_height = block;
    // The block is at height 102, so its coinbase now names 101.
    wrong_height.transactions[0].coinbase_height -= 1;
    EXPECT_EQ(failure_of([&] { validate_transactions(wrong_height, view); }), "coinbase structure");

    Block with_input = block;
    // The input names a mature, unspent coin, so it is refused for being in a coinbase and not for
    // a missing coin.
    with_input.transactions[0].inputs.push_back(TxInput{funds_.outpoint, {}, {}});
    EXPECT_EQ(failure_of([&] { validate_transactions(with_input, view); }), "coinbase structure");

    Block no_coinbase = block;
    no_coinbase.transactions.clear();
    EXPECT_EQ(failure_of([&] { validate_transactions(no_coinbase, view); }), "missing coinbase");

    // A coinbase may claim nothing at all, and a coinbase with no outputs is valid.
    Block empty_coinbase = block;
    empty_coinbase.transactions[0].outputs.clear();
    // With no outputs and no other transactions nothing is created or spent, hence the empty
    // delta.
    EXPECT_TRUE(validate_transactions(empty_coinbase, view).delta.empty());
}

TEST_F(Validation, CoinbaseMayClaimSubsidyPlusFeesAndNotOneAtomMore) {
    Transaction with_fee = pay(funds_, 4'999'999'000, bob_);  // fee 1,000
    // The block being judged is the one after the tip at 101, so the subsidy is that of height
    // 102.
    std::uint64_t claim = block_subsidy(102) + 1000;
    EXPECT_EQ(verdict({with_fee}, claim), "no failure");
    EXPECT_EQ(verdict({with_fee}, claim - 1), "no failure");
    EXPECT_EQ(verdict({with_fee}, claim + 1), "excess coinbase reward");
}

TEST(ValidationMaturity, CoinbaseSpendableAfterExactlyOneHundredBlocks) {
    const TestKey& alice = test::alice_key();
    ChainBuilder builder;
    // These nine blocks put the tip at height 9, so the block added next is at height 10.
    builder.extend(9);
    Block tenth = builder.add_block({.owner = alice.id});
    Spendable funds = coinbase_output(tenth, alice);
    Transaction spend = make_spend(kLocalNet, {funds}, {TxOutput{1, alice.id}});

    builder.extend(98);  // tip at 108: the next block is 109
    // Height 109 is 99 blocks after the coinbase at 10, one short of maturity.
    Block at_109 = builder.make_block({.transactions = {spend}});
    EXPECT_EQ(
        failure_of([&] { validate_transactions(at_109, view_at(builder.state(), builder.tip())); }),
        "immature coinbase");

    builder.extend(1);
    // The same transaction is judged again; just the height has changed, and 110 less 10 is
    // exactly 100.
    Block at_110 = builder.make_block({.transactions = {spend}});
    EXPECT_EQ(at_110.header.height, 110u);
    EXPECT_NO_THROW(validate_transactions(at_110, view_at(builder.state(), builder.tip())));
}

}  // namespace
}  // namespace vorn
