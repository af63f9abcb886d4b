/*
 * Replays a stored chain through checkers with and without threads and demands the result of
 * accepting the blocks one by one: the same failure message, number of accepted blocks and tip.
 * The fixture builds the chain once and keeps its encodings; tests copy them before spoiling any.
 * The first test varies where and how the chain is broken, and the second covers the record check
 * that runs beside the replay. Each replay starts from a fresh ChainState, so no run sees
 * another's blocks.
 */
#include "core/block_replay.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "core/digest.hpp"
#include "parallel/worker_pool.hpp"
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

// A chain longer than a replay prepares ahead at once (301 blocks after genesis), whose
// last blocks carry payments, and ways to spoil its encodings.
class BlockReplay : public ::testing::Test {
protected:
    // Three coinbases for alice, 296 filler blocks that let them mature, then three blocks that
    // each spend one coin: 302 encodings, at indices 0 to 301.
    static void SetUpTestSuite() {
        const TestKey& alice = test::alice_key();
        ChainBuilder builder;
        std::vector<Spendable> coins;
        for (int i = 0; i < 3; ++i) {
            Block block = builder.add_block({.owner = alice.id});
            coins.push_back(coinbase_output(block, alice));
            encodings_.push_back(encode_block(block));
        }
        for (int i = 0; i < 296; ++i) encodings_.push_back(encode_block(builder.extend(1)));
        for (const Spendable& coin : coins) {
            Transaction pay = make_spend(kLocalNet, {coin}, {TxOutput{1'000, test::owner(7)}});
            encodings_.push_back(encode_block(builder.add_block({.transactions = {pay}})));
        }
        tip_ = builder.tip();
    }
    static void TearDownTestSuite() { encodings_.clear(); }

    // Block `block` with its last payment's signature spoiled, mined again.
    static Bytes with_bad_signature(std::size_t block) {
        // `block` must be one of the last three, whose last transaction is a payment with an input
        // to spoil. The merkle root and the mining are redone so that the signature is what fails,
        // not the header.
        Block spoiled = decode_block(encodings_[block]);
        spoiled.transactions.back().inputs[0].signature[100] ^= 1;
        spoiled.header.merkle_root = merkle_root(spoiled.transactions);
        ChainBuilder::mine(spoiled.header);
        return encode_block(spoiled);
    }

    // Block `block` changed by `change`, mined again.
    template <typename Change>
    static Bytes mined_after(std::size_t block, Change change) {
        // The merkle root stays as `change` leaves it, so a change to the transactions alone no
        // longer matches the header.
        Block spoiled = decode_block(encodings_[block]);
        change(spoiled);
        ChainBuilder::mine(spoiled.header);
        return encode_block(spoiled);
    }

    static inline Hash512 tip_{};
    static inline std::vector<Bytes> encodings_;
};

// Equality covers all three fields, so a replay that fails with the right message but stops at
// another block still differs. The printed form leaves out the tip.
struct Outcome {
    std::string message;
    std::size_t accepted = 0;
    Hash512 tip{};
    bool operator==(const Outcome&) const = default;
    friend void PrintTo(const Outcome& outcome, std::ostream* out) {
        *out << '"' << outcome.message << "\" after " << outcome.accepted << " blocks";
    }
};

// What accepting the blocks one by one on the calling thread gives, the reference.
Outcome one_by_one(const std::vector<Bytes>& encodings, const char* cut_short) {
    // Declared outside the lambda so that the count and tip reached before a failure can still be
    // read. `cut_short` is thrown only after every block was accepted, so a bad block's own
    // failure takes precedence over it.
    ChainState state(kLocalNet, ChainLimits{});
    std::string message = failure_of([&] {
        for (const Bytes& encoding : encodings) accept_block(state, decode_block(encoding));
        if (cut_short) throw Invalid(cut_short);
    });
    return {message, state.accepted.size(), state.tip};
}

TEST_F(BlockReplay, FailsAsAcceptingOneByOneWouldWhateverTheWorkers) {
    // `last` is 301. With a bad signature at 300 and an undecodable block at 301, the expected
    // outcome is the signature failure with 300 blocks accepted, even if a worker meets the
    // decoding failure first.
    const std::size_t last = encodings_.size() - 1;
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, Bytes>> changes;
        const char* cut_short = nullptr;
    } cases[] = {
        {"every block good", {}},
        {"bad signature, then an undecodable block",
         {{last - 1, with_bad_signature(last - 1)}, {last, Bytes{1, 2, 3}}}},
        {"undecodable block, then a bad signature",
         {{last - 1, Bytes{1, 2, 3}}, {last, with_bad_signature(last)}}},
        {"undecodable block in the first group", {{10, Bytes(300, 0)}}},
        {"block out of order across the chunks", {{255, encodings_[256]}}},
        {"merkle root of other transactions",
         {{200, mined_after(200, [](Block& b) { b.header.merkle_root[5] ^= 1; })}}},
        {"a transaction twice",
         {{last,
           mined_after(last, [](Block& b) { b.transactions.push_back(b.transactions.back()); })}}},
        {"record cut short after good blocks", {}, "journal trailing payload"},
        {"record cut short after a bad block",
         {{last, with_bad_signature(last)}},
         "journal trailing payload"},
    };

    SequentialSignatureChecker sequential;
    WorkerPool alone(1);
    WorkerPool pair(2);
    WorkerPool many(5);
    SignatureChecker* checkers[] = {&sequential, &alone, &pair, &many};
    for (const Case& c : cases) {
        std::vector<Bytes> encodings = encodings_;
        for (const auto& [index, bytes] : c.changes) encodings[index] = bytes;
        const Outcome expected = one_by_one(encodings, c.cut_short);
        // Guards the reference itself: the unspoiled chain must end at the tip the builder
        // reached.
        if (c.changes.empty() && !c.cut_short) {
            ASSERT_EQ(expected.tip, tip_);
        }

        StoredBlocks blocks;
        for (const Bytes& encoding : encodings) blocks.encodings.push_back(encoding);
        if (c.cut_short) blocks.cut_short = std::make_exception_ptr(Invalid(c.cut_short));
        for (SignatureChecker* checker : checkers) {
            ChainState state(kLocalNet, ChainLimits{});
            // Counts the callbacks. They must come in index order without gaps, each when its
            // block is the newest in the state, and only for accepted blocks.
            std::size_t reported = 0;
            ReplayOptions options;
            options.checksums = true;
            options.accepted = [&](const ReplayedBlock& block) {
                EXPECT_EQ(block.index, reported) << c.name;
                EXPECT_EQ(block.id, state.accepted.back()) << c.name;
                EXPECT_EQ(block.checksum, sha3_512(encodings[block.index])) << c.name;
                ++reported;
            };
            std::string message =
                failure_of([&] { replay_stored_blocks(state, blocks, *checker, options); });
            EXPECT_EQ((Outcome{message, state.accepted.size(), state.tip}), expected) << c.name;
            EXPECT_EQ(reported, expected.accepted) << c.name;
        }
    }
}

// The record's own check decides the failure, whatever the blocks do, and the replay
// returns only once it is done; a checker without threads runs it before any block. Without
// it no checksums are computed.
TEST_F(BlockReplay, RecordCheckSpeaksFirstAndIsWaitedFor) {
    std::vector<Bytes> spoiled = encodings_;
    spoiled.back() = with_bad_signature(spoiled.size() - 1);
    SequentialSignatureChecker sequential;
    WorkerPool alone(1);
    WorkerPool pair(2);
    WorkerPool many(5);
    SignatureChecker* checkers[] = {&sequential, &alone, &pair, &many};
    for (SignatureChecker* checker : checkers) {
        // A pool of one counts as having no threads here, just like the sequential checker.
        const bool threads = checker == &pair || checker == &many;
        // With the spoiled chain both the record and the last block are bad, and the record's
        // message must still win.
        for (const std::vector<Bytes>* encodings : {&encodings_, &spoiled}) {
            StoredBlocks blocks;
            for (const Bytes& encoding : *encodings) blocks.encodings.push_back(encoding);
            ChainState state(kLocalNet, ChainLimits{});
            ReplayOptions options;
            EXPECT_EQ(failure_of([&] {
                          // Started inside failure_of, so the exception is caught whether it
                          // leaves this call or the replay.
                          options.record_check = checker->start_beside(
                              [] { throw Invalid("journal committed checksum"); });
                          replay_stored_blocks(state, blocks, *checker, options);
                      }),
                      "journal committed checksum");
            // With threads, some blocks may have been accepted before the check failed, so the
            // state is not compared for them.
            if (!threads) {
                EXPECT_TRUE(state.accepted.empty());
            }
        }

        // A check that is still going when the last block has been accepted.
        StoredBlocks blocks;
        for (const Bytes& encoding : encodings_) blocks.encodings.push_back(encoding);
        ChainState state(kLocalNet, ChainLimits{});
        // Atomic because the check may run on another thread than the callback that sets the flag.
        std::atomic<bool> last_accepted{false};
        std::atomic<bool> checked{false};
        ReplayOptions options;
        options.accepted = [&](const ReplayedBlock& block) {
            // options.checksums was not set, so the field must keep its default value.
            EXPECT_EQ(block.checksum, Hash512{});
            if (block.index + 1 == encodings_.size()) last_accepted = true;
        };
        options.record_check = checker->start_beside([&] {
            // Without threads the check runs before any block, so waiting for the last one would
            // never end.
            if (threads) {
                // Not beside the replay only when the caller took it at the end.
                while (!last_accepted) std::this_thread::yield();
                // Gives a replay that does not wait time to return, which would leave `checked`
                // false below.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            checked = true;
        });
        replay_stored_blocks(state, blocks, *checker, options);
        EXPECT_TRUE(checked);
        EXPECT_EQ(state.tip, tip_);
    }
}

}  // namespace
}  // namespace vorn
