/*
 * Exercises admission of transactions to a node's mempool, with its file, rate limit, capacity and
 * rebuild after a block. The fixture builds a chain holding many small outputs under one key, and
 * the tests spend them by index, so spends of different pieces never conflict. The current time is
 * passed to each call as a number, which keeps the rate limit results independent of how fast the
 * test runs.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/network_profile.hpp"
#include "node/mempool.hpp"
#include "node/mempool_file.hpp"
#include "node/node.hpp"
#include "tests/support/chain_builder.hpp"
#include "tests/support/chain_files.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/temporary_directory.hpp"

namespace vorn {
namespace {

using test::failure_of;

// In nanoseconds, so adding 500'000'000 means half a second later.
constexpr std::int64_t kNow = 5'000'000'000'000;

// A local-network node whose key owns `pieces` spendable outputs of 1,000,000 atoms each.
class Mempool : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here also skips the test body, which would otherwise use a null node_.
        if (kProfile.network != kLocalNet) GTEST_SKIP() << "needs the local network build";
        key_ = std::make_unique<test::TestKey>();
        Block funding = builder_.add_block({.owner = key_->id});
        builder_.extend(100);
        // The capacity test needs 65 separate outputs: 64 to fill the pool and one more to be
        // refused.
        std::vector<TxOutput> split(70, TxOutput{1'000'000, key_->id});
        Transaction splitter =
            test::make_spend(kLocalNet, {test::coinbase_output(funding, *key_)}, split);
        Block split_block = builder_.add_block({.transactions = {splitter}});
        for (std::uint32_t i = 0; i < split.size(); ++i) {
            pieces_.push_back(test::Spendable{
                Outpoint{transaction_id(splitter), i},
                Coin{1'000'000, key_->id, split_block.header.height, false}, key_.get()});
        }
        node_ = std::make_unique<Node>(builder_.state());
        node_->chain_path = dir_.file("chain");
        // Refill time counts from kNow, so admissions made at kNow earn no new tokens.
        node_->admission.refilled = kNow;
    }

    // The default amount leaves 1'000'000 - 999'000 = 1'000 atoms as the fee. A different amount
    // for the same piece gives a conflicting transaction.
    Transaction pay(std::size_t piece, std::uint64_t amount = 999'000) {
        return test::make_spend(kLocalNet, {pieces_.at(piece)}, {TxOutput{amount, KeyId{}}});
    }

    test::TemporaryDirectory dir_;
    test::ChainBuilder builder_;
    // Each entry of pieces_ points at this key, so it must be declared before them: members are
    // destroyed in reverse order.
    std::unique_ptr<test::TestKey> key_;
    std::vector<test::Spendable> pieces_;
    std::unique_ptr<Node> node_;
};

TEST_F(Mempool, NetworkAdmissionWritesTheFileFirstAndRepeatsAreFree) {
    Transaction tx = pay(0);
    admit_transaction(*node_, tx, true, kNow);
    EXPECT_EQ(node_->mempool.transactions(), std::vector<Transaction>{tx});
    EXPECT_EQ(load_mempool_file(mempool_file_path(node_->chain_path), kLocalNet),
              std::vector<Transaction>{tx});
    // The repeat uses the same time, so no refill can hide a charge and the token counts can be
    // compared exactly.
    double tokens = node_->admission.tokens;
    admit_transaction(*node_, tx, true, kNow);
    EXPECT_EQ(node_->admission.tokens, tokens);
    EXPECT_EQ(node_->mempool.size(), 1u);
    EXPECT_EQ(node_->mempool.bytes(), encode_transaction(tx, true).size());
}

TEST_F(Mempool, RefusalsLeaveThePoolUnchanged) {
    admit_transaction(*node_, pay(0), false, kNow);
    // Another spend of the same output conflicts with the pool.
    EXPECT_EQ(failure_of([&] { admit_transaction(*node_, pay(0, 500'000), false, kNow); }),
              "missing UTXO");
    // Pieces 1 and 2 are still unspent, so these refusals come from the signature and the amount,
    // not from a conflict with the pool.
    Transaction bad = pay(1);
    bad.inputs[0].signature[7] ^= 1;
    EXPECT_EQ(failure_of([&] { admit_transaction(*node_, bad, false, kNow); }),
              "invalid or unavailable ML-DSA signature");
    EXPECT_EQ(failure_of([&] { admit_transaction(*node_, pay(2, 2'000'000), false, kNow); }),
              "overspend");
    EXPECT_EQ(node_->mempool.size(), 1u);
}

TEST_F(Mempool, AdmissionBucketAndCapacity) {
    // Eight admissions use up the burst allowance. The ninth is refused at the same instant, then
    // passes half a second later.
    for (std::size_t i = 0; i < 8; ++i) admit_transaction(*node_, pay(i), true, kNow);
    EXPECT_EQ(failure_of([&] { admit_transaction(*node_, pay(8), true, kNow); }),
              "transaction admission rate limit; retry later");
    admit_transaction(*node_, pay(8), true, kNow + 500'000'000);

    // With false the rate limit does not apply: these 55 admissions all pass at kNow although the
    // bucket was just drained. Together with the 9 before them they make 64.
    for (std::size_t i = 9; i < 64; ++i) admit_transaction(*node_, pay(i), false, kNow);
    EXPECT_EQ(node_->mempool.size(), 64u);
    EXPECT_EQ(failure_of([&] { admit_transaction(*node_, pay(64), false, kNow); }),
              "mempool capacity");
}

TEST_F(Mempool, FailedFileWriteIsFatalAndChangesNothing) {
    // The directory "missing" is never created, so the mempool file cannot be created in it.
    node_->chain_path = dir_.file("missing/chain");
    try {
        admit_transaction(*node_, pay(0), true, kNow);
        ADD_FAILURE() << "admitted";
    } catch (const FatalStorage& failure) {
        EXPECT_EQ(std::string(failure.what()),
                  "mempool durable storage failure; node stopped: cannot create file; existing "
                  "files are never overwritten");
    }
    // The file write comes before the change in memory, so a failed write leaves both the
    // transactions and their ids empty.
    EXPECT_TRUE(node_->mempool.empty());
    EXPECT_TRUE(node_->mempool.ids().empty());
}

TEST_F(Mempool, RebuildDropsWhatABlockConfirmed) {
    Transaction first = pay(0);
    Transaction second = pay(1);
    admit_transaction(*node_, first, false, kNow);
    admit_transaction(*node_, second, false, kNow);
    Block block = builder_.make_block({.transactions = {first}});
    // This call is given only the chain, so the pool still holds the confirmed transaction until
    // rebuild_mempool runs. The rebuild drops it because its input is now spent, and keeps the
    // spend of piece 1.
    accept_block(node_->chain, block);
    rebuild_mempool(*node_, kNow);
    EXPECT_EQ(node_->mempool.transactions(), std::vector<Transaction>{second});
    EXPECT_EQ(node_->mempool.ids().size(), 1u);
}

}  // namespace
}  // namespace vorn
