#include "parallel/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "core/chain_state.hpp"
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

constexpr const char* kBadSignature = "invalid or unavailable ML-DSA signature";

// Six matured coinbases of alice's (heights 1 to 6), each good for one payment.
class ParallelSignatures : public test::FundedChain {
protected:
    void SetUp() override { coins_ = fund_alice(6); }

    Transaction pay(const Spendable& from, std::uint64_t amount = 1'000) {
        return make_spend(kLocalNet, {from}, {TxOutput{amount, bob_.id}});
    }
    static Transaction with_bad_signature(Transaction tx, std::size_t input = 0) {
        tx.inputs[input].signature[100] ^= 1;
        return tx;
    }
    Spendable stolen(std::size_t coin) const {
        Spendable theft = coins_[coin];
        theft.owner = &bob_;  // bob signs for alice's coin
        return theft;
    }
    Spendable absent() const {
        Spendable missing = coins_[0];
        missing.outpoint.index = 7;
        return missing;
    }

    std::string verdict(const Block& block, SignatureChecker& signatures,
                        const BlockHashes* hashes = nullptr) {
        return failure_of([&] {
            validate_transactions(block, view_at(builder_.state(), builder_.tip()), signatures,
                                  hashes);
        });
    }

    std::vector<Spendable> coins_;
};

// Whatever the checker, and whether the ids were hashed beforehand or not, the first failing
// rule in block order decides, signatures included.
TEST_F(ParallelSignatures, MessagesMatchTheOneByOnePath) {
    Transaction two_inputs_bad_second =
        with_bad_signature(make_spend(kLocalNet, {coins_[4], coins_[5]}, {{1, bob_.id}}), 1);
    Transaction bad_first_then_thief =
        with_bad_signature(make_spend(kLocalNet, {coins_[4], stolen(5)}, {{1, bob_.id}}), 0);
    // Signing is randomised: a transaction twice is one transaction used twice.
    Transaction second = pay(coins_[1]);
    Transaction short_key = pay(coins_[2]);
    short_key.inputs[0].public_key.pop_back();
    Transaction thief_then_bad_second =
        with_bad_signature(make_spend(kLocalNet, {stolen(4), coins_[5]}, {{1, bob_.id}}), 1);

    struct {
        const char* name;
        std::vector<Transaction> txs;
        std::optional<std::uint64_t> coinbase_value;
        const char* message;
    } cases[] = {
        {"six good payments",
         {pay(coins_[0]), pay(coins_[1]), pay(coins_[2]), pay(coins_[3]), pay(coins_[4]),
          pay(coins_[5])},
         {},
         "no failure"},
        {"bad signature in the last of six",
         {pay(coins_[0]), pay(coins_[1]), pay(coins_[2]), pay(coins_[3]), pay(coins_[4]),
          with_bad_signature(pay(coins_[5]))},
         {},
         kBadSignature},
        {"missing UTXO in the third, bad signature in the fifth",
         {pay(coins_[0]), pay(coins_[1]), pay(absent()), pay(coins_[3]),
          with_bad_signature(pay(coins_[4]))},
         {},
         "missing UTXO"},
        {"bad signature in the second, missing UTXO in the fourth",
         {pay(coins_[0]), with_bad_signature(pay(coins_[1])), pay(coins_[2]), pay(absent())},
         {},
         kBadSignature},
        {"bad signature of a second input",
         {pay(coins_[0]), two_inputs_bad_second},
         {},
         kBadSignature},
        {"bad first input before a thief in the same transaction",
         {bad_first_then_thief},
         {},
         kBadSignature},
        {"thief before a bad second input", {thief_then_bad_second}, {}, "wrong owner"},
        {"good payment, then a thief",
         {pay(coins_[0]), make_spend(kLocalNet, {stolen(5)}, {{1, bob_.id}})},
         {},
         "wrong owner"},
        {"thief, then a malformed public key",
         {make_spend(kLocalNet, {stolen(5)}, {{1, bob_.id}}), short_key},
         {},
         "wrong owner"},
        {"malformed public key, then a thief",
         {short_key, make_spend(kLocalNet, {stolen(5)}, {{1, bob_.id}})},
         {},
         "ML-DSA-65 public key length"},
        {"bad signature before the overspend it is part of",
         {with_bad_signature(pay(coins_[0], 6'000'000'000))},
         {},
         kBadSignature},
        {"overspend in the second, bad signature in the third",
         {pay(coins_[0]), pay(coins_[1], 6'000'000'000), with_bad_signature(pay(coins_[2]))},
         {},
         "overspend"},
        {"bad signature, then the same transaction twice",
         {with_bad_signature(pay(coins_[0])), second, second},
         {},
         kBadSignature},
        {"duplicate transaction before a bad signature",
         {second, second, with_bad_signature(pay(coins_[2]))},
         {},
         "duplicate transaction"},
        {"bad signature and a greedy coinbase",
         {pay(coins_[0]), with_bad_signature(pay(coins_[1]))},
         100'000'000'000,
         kBadSignature},
        {"greedy coinbase with good signatures",
         {pay(coins_[0]), pay(coins_[1])},
         100'000'000'000,
         "excess coinbase reward"},
    };

    SequentialSignatureChecker one_by_one;
    WorkerPool alone(1);
    WorkerPool pair(2);
    WorkerPool many(5);
    for (const auto& c : cases) {
        // Appended after the builder: a merkle root cannot be made over a duplicate.
        Block block = builder_.make_block({.coinbase_value = c.coinbase_value});
        block.transactions.insert(block.transactions.end(), c.txs.begin(), c.txs.end());
        EXPECT_EQ(verdict(block, one_by_one), c.message) << c.name;
        EXPECT_EQ(verdict(block, alone), c.message) << c.name;
        EXPECT_EQ(verdict(block, pair), c.message) << c.name;
        EXPECT_EQ(verdict(block, many), c.message) << c.name;
        // The same with the transaction and key ids worked out beforehand, as replays do.
        const BlockHashes hashes = hash_block(block, pair);
        EXPECT_EQ(verdict(block, one_by_one, &hashes), c.message) << c.name;
        EXPECT_EQ(verdict(block, many, &hashes), c.message) << c.name;
    }
}

TEST_F(ParallelSignatures, RefusedBlockLeavesTheStateAsItWas) {
    WorkerPool pool(3);
    ChainState& state = builder_.state();
    Block bad = builder_.make_block(
        {.transactions = {pay(coins_[0]), pay(coins_[1]), with_bad_signature(pay(coins_[2]))}});
    const Hash512 tip = state.tip;
    const std::size_t indexed = state.index.held().size();
    const UtxoMap active = state.active_set();
    const std::uint64_t deltas = state.used_delta_entries;
    const std::uint64_t bodies = state.used_body_bytes;

    EXPECT_EQ(failure_of([&] { accept_block(state, bad, pool); }), kBadSignature);
    EXPECT_EQ(state.tip, tip);
    EXPECT_EQ(state.index.held().size(), indexed);
    EXPECT_EQ(state.active_set(), active);
    EXPECT_EQ(state.used_delta_entries, deltas);
    EXPECT_EQ(state.used_body_bytes, bodies);

    Block good =
        builder_.make_block({.transactions = {pay(coins_[0]), pay(coins_[1]), pay(coins_[2])}});
    EXPECT_EQ(accept_block(state, good, pool), block_id(good.header));
    EXPECT_EQ(state.tip, block_id(good.header));
}

// Running out of memory while verifying is no verdict on the block: it must reach the
// caller as itself, never as a bad signature.
TEST_F(ParallelSignatures, FailureWhileVerifyingReachesTheCaller) {
    Transaction tx = pay(coins_[0]);
    std::vector<SignatureJob> jobs(8, SignatureJob{kLocalNet, &tx, 0, coins_[0].coin});
    jobs[5].input = 3;  // no such input: verification throws
    WorkerPool pool(2);
    EXPECT_THROW(pool.verify_all(jobs), std::out_of_range);
    jobs[5].input = 0;
    EXPECT_TRUE(pool.verify_all(jobs));
}

// Runs `each(count, task)` for counts from none to many: every index runs exactly once, and
// a task that throws at one index raises its exception to the caller.
template <typename Each>
void expect_each_index_once_and_failure_raised(std::size_t workers, Each each) {
    for (std::size_t count : {0, 1, 2, 7, 300}) {
        std::vector<std::atomic<int>> runs(count);
        each(count, [&](std::size_t i) { runs[i].fetch_add(1); });
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(runs[i].load(), 1) << workers << " workers, index " << i << " of " << count;
        }
    }
    EXPECT_THROW(each(50,
                      [](std::size_t i) {
                          if (i == 17) throw std::length_error("task");
                      }),
                 std::length_error)
        << workers;
}

// Other work shares the threads: each index exactly once, whatever the sizes, and a task's
// failure reaches the caller, after which the pool still works.
TEST(SignaturePoolTasks, EachIndexRunsOnceAndFailuresReachTheCaller) {
    for (std::size_t workers : {1, 2, 5}) {
        WorkerPool pool(workers);
        expect_each_index_once_and_failure_raised(
            workers, [&](std::size_t count, const std::function<void(std::size_t)>& task) {
                pool.run_each(count, task);
            });
        std::atomic<std::size_t> sum{0};
        pool.run_each(10, [&](std::size_t i) { sum.fetch_add(i); });
        EXPECT_EQ(sum.load(), 45u);
    }
}

// Whether `condition` came to hold within ten seconds, however slow the machine.
template <typename Condition>
bool comes_to_hold(Condition condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

// Side work: each item exactly once, a failure raised to the waiter, helpers taking items
// while the caller does something else, and abandoning that waits for the items a helper
// took and skips the rest.
TEST(SignaturePoolTasks, SideItemsRunOnceBesideTheCallerAndAbandoningWaitsForTakenOnes) {
    for (std::size_t workers : {1, 2, 5}) {
        WorkerPool pool(workers);
        expect_each_index_once_and_failure_raised(
            workers, [&](std::size_t count, const std::function<void(std::size_t)>& task) {
                pool.start_each_beside(count, task)->wait();
            });
        if (workers == 1) continue;

        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<bool> ran_elsewhere{false};
        const auto side =
            pool.start_beside([&] { ran_elsewhere = std::this_thread::get_id() != caller; });
        EXPECT_TRUE(comes_to_hold([&] { return ran_elsewhere.load(); })) << workers;
        side->wait();

        // Item 0 holds its helper until released; with one helper nothing else is taken.
        std::atomic<bool> started{false};
        std::atomic<bool> released{false};
        std::atomic<bool> first_done{false};
        std::atomic<int> ran{0};
        const auto held = pool.start_each_beside(100, [&](std::size_t i) {
            if (i == 0) {
                started = true;
                comes_to_hold([&] { return released.load(); });
                first_done = true;
            }
            ran.fetch_add(1);
        });
        ASSERT_TRUE(comes_to_hold([&] { return started.load(); })) << workers;
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            released = true;
        });
        held->abandon();
        EXPECT_TRUE(first_done) << workers;
        const int ran_by_then = ran.load();
        if (workers == 2) {
            EXPECT_EQ(ran_by_then, 1);
        }
        releaser.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(ran.load(), ran_by_then) << workers;
    }
}

}  // namespace
}  // namespace vorn
