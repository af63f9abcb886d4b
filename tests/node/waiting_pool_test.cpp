#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/network_profile.hpp"
#include "node/mempool.hpp"
#include "node/mempool_file.hpp"
#include "node/node.hpp"
#include "storage/journal_writer.hpp"
#include "tests/support/chain_builder.hpp"
#include "tests/support/chain_files.hpp"
#include "tests/support/temporary_directory.hpp"

namespace vorn {
namespace {

constexpr std::int64_t kNow = 3'000'000'000'000;

// A saved pool of twelve payments of three inputs each (36 signatures, more than a rebuild
// checks in place) and, last, one that a later block made invalid.
class WaitingPool : public ::testing::Test {
protected:
    void SetUp() override {
        if (kProfile.network != kLocalNet) GTEST_SKIP() << "needs the local network build";
        test::TestKey alice;
        Block funding = builder_.add_block({.owner = alice.id});
        builder_.extend(100);
        Transaction splitter = test::make_spend(kLocalNet, {test::coinbase_output(funding, alice)},
                                                std::vector<TxOutput>(40, {1'000'000, alice.id}));
        const Block split = builder_.add_block({.transactions = {splitter}});
        auto piece = [&](std::uint32_t index) {
            return test::Spendable{Outpoint{transaction_id(splitter), index},
                                   Coin{1'000'000, alice.id, split.header.height, false}, &alice};
        };
        for (std::uint32_t i = 0; i < 12; ++i) {
            saved_.push_back(test::make_spend(kLocalNet,
                                              {piece(3 * i), piece(3 * i + 1), piece(3 * i + 2)},
                                              {TxOutput{2'999'000, test::owner(1)}}));
        }
        const Transaction stale =
            test::make_spend(kLocalNet, {piece(36)}, {{1'000, test::owner(1)}});
        builder_.add_block(
            {.transactions = {test::make_spend(kLocalNet, {piece(36)}, {{5, test::owner(2)}})}});
        newcomer_ = test::make_spend(kLocalNet, {piece(37)}, {{1'000, test::owner(1)}});

        chain_ = directory_.file("chain");
        persist_journal(builder_.state(), chain_);
        std::vector<Transaction> file = saved_;
        file.push_back(stale);
        file_ = encode_mempool_file(kLocalNet, file);
        test::write_file(mempool_file_path(chain_), file_);
    }

    Bytes saved_file() const { return test::read_file(mempool_file_path(chain_)); }

    test::TemporaryDirectory directory_;
    test::ChainBuilder builder_;
    std::string chain_;
    std::vector<Transaction> saved_;
    Transaction newcomer_;
    Bytes file_;
};

TEST_F(WaitingPool, WaitsOffTheLoopThenIsReadmittedAndSaved) {
    Node node = start_node(chain_, kNow, true);
    // Nothing admitted yet, and the file still holds the whole saved pool.
    EXPECT_TRUE(node.mempool.empty());
    EXPECT_EQ(node.mempool.checks.waiting.size(), 13u);
    EXPECT_EQ(saved_file(), file_);

    platform::Wakeup wakeup;
    LoopTask<std::uint64_t> task;
    check_waiting_pool(node, task, wakeup, kNow);
    ASSERT_TRUE(task.started());
    EXPECT_TRUE(node.mempool.empty());
    while (!task.ready()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Once its signatures are known the pool is re-admitted in its order, without the
    // stale one, and saved.
    check_waiting_pool(node, task, wakeup, kNow);
    EXPECT_FALSE(task.started());
    EXPECT_EQ(node.mempool.transactions(), saved_);
    EXPECT_TRUE(node.mempool.checks.waiting.empty());
    EXPECT_EQ(load_mempool_file(mempool_file_path(chain_), kLocalNet), saved_);
    // Every signature of the pool was verified on the task.
    EXPECT_TRUE(node.signatures->unknown(readmission_jobs(node.chain, node.mempool.transactions())).empty());
}

TEST_F(WaitingPool, AnAdmissionFinishesTheWaitFirstSoTheOrderHolds) {
    Node node = start_node(chain_, kNow, true);
    ASSERT_EQ(node.mempool.checks.waiting.size(), 13u);
    admit_transaction(node, newcomer_, false, kNow);
    std::vector<Transaction> expected = saved_;
    expected.push_back(newcomer_);
    EXPECT_EQ(node.mempool.transactions(), expected);
    EXPECT_TRUE(node.mempool.checks.waiting.empty());

    // With its signatures known, a rebuild after a block that took none of it does not wait.
    accept_block(node.chain, builder_.make_block({}));
    rebuild_mempool(node, kNow);
    EXPECT_EQ(node.mempool.transactions(), expected);
}

}  // namespace
}  // namespace vorn
