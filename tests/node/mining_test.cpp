#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "core/address.hpp"
#include "core/genesis.hpp"
#include "core/network.hpp"
#include "core/network_profile.hpp"
#include "core/pow.hpp"
#include "node/block_production.hpp"
#include "node/miner.hpp"
#include "node/mining_job.hpp"
#include "node/node.hpp"
#include "node/status.hpp"
#include "storage/block_body.hpp"
#include "storage/journal_loader.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/temporary_directory.hpp"

namespace vorn {
namespace {

using test::failure_of;

constexpr std::uint64_t kLastNonce = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kNow = 5'000'000'000'000;
// Well after the development network's genesis block.
constexpr std::uint64_t kWall = kLocalGenesisTimestamp + 1'000'000;

// Waits, within a bound far beyond any machine's need, for `done`.
template <typename Condition>
bool eventually(Condition done) {
    for (int i = 0; i < 60'000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

Header impossible_header(std::uint64_t nonce) {
    Header header;
    header.network = kMainnet;
    header.target.back() = 1;
    header.nonce = nonce;
    return header;
}

// Records every nonce it is given and finds nothing; fails on `failing_nonce`. Counts the
// scanners alive, i.e. the workers still running. It finishes every range it is handed even
// when told to stop, so every nonce handed out is recorded.
struct Recorder {
    std::mutex mutex;
    std::vector<std::uint64_t> nonces;
    std::atomic<int> alive{0};
    std::optional<std::uint64_t> failing_nonce;

    NonceScannerFactory factory() {
        return [this](const Header&) { return std::make_unique<Scanner>(*this); };
    }

    struct Scanner : NonceScanner {
        explicit Scanner(Recorder& recorder) : recorder(recorder) { ++recorder.alive; }
        ~Scanner() override { --recorder.alive; }
        Outcome scan(std::uint64_t first, std::uint64_t count, const std::atomic<bool>&) override {
            Outcome outcome;
            for (std::uint64_t i = 0; i < count; ++i) {
                if (recorder.failing_nonce == first + i) throw Invalid("scanner broke");
                std::lock_guard lock(recorder.mutex);
                recorder.nonces.push_back(first + i);
                ++outcome.attempts;
            }
            return outcome;
        }
        Recorder& recorder;
    };
};

TEST(MiningThreads, WorkersForEachModeAndProcessorCount) {
    struct Case {
        std::uint32_t processors, low, medium, high;
    };
    for (Case c : {Case{0, 1, 1, 1}, Case{1, 1, 1, 1}, Case{2, 1, 1, 1}, Case{3, 1, 1, 2},
                   Case{8, 1, 4, 7}, Case{512, 1, 128, 255}}) {
        EXPECT_EQ(mining_threads_for_mode(MiningMode::low, c.processors), c.low) << c.processors;
        EXPECT_EQ(mining_threads_for_mode(MiningMode::medium, c.processors), c.medium)
            << c.processors;
        EXPECT_EQ(mining_threads_for_mode(MiningMode::high, c.processors), c.high) << c.processors;
    }
    for (const char* name : {"low", "medium", "high"}) {
        EXPECT_EQ(mining_mode_name(mining_mode_from_text(name)), name);
    }
    for (const char* text : {"HIGH", "", "low\n", "medium "}) {
        EXPECT_FALSE(parse_mining_mode(text)) << text;
        EXPECT_EQ(failure_of([text] { mining_mode_from_text(text); }),
                  "mining mode must be low, medium or high");
    }
}

TEST(MiningJob, WorkerCountIsBounded) {
    EXPECT_EQ(failure_of([] { MiningJob(impossible_header(0), 0); }), "mining worker limit");
    EXPECT_EQ(failure_of([] { MiningJob(impossible_header(0), 257); }), "mining worker limit");
}

TEST(MiningJob, WorkersShareTheNonceSpaceWithoutRepeats) {
    // Five ranges and a bit below the top of the nonce space: the job runs out of nonces.
    const std::uint64_t first = kLastNonce - 5 * kNonceRange - 300;
    Recorder recorder;
    MiningJob job(impossible_header(first), 3, recorder.factory());
    ASSERT_TRUE(eventually([&] { return job.result().failure != nullptr; }));
    job.stop();
    EXPECT_EQ(failure_of([&] { std::rethrow_exception(job.result().failure); }),
              "mining nonce exhausted");
    std::set<std::uint64_t> distinct(recorder.nonces.begin(), recorder.nonces.end());
    EXPECT_EQ(distinct.size(), recorder.nonces.size());
    EXPECT_EQ(recorder.nonces.size(), kLastNonce - first);
    EXPECT_EQ(*distinct.begin(), first);
    EXPECT_EQ(*distinct.rbegin(), kLastNonce - 1);
    EXPECT_EQ(job.take_attempts(), kLastNonce - first);
    EXPECT_EQ(job.next_nonce(), kLastNonce);
}

TEST(MiningJob, FirstFailureStopsEveryWorker) {
    Recorder recorder;
    recorder.failing_nonce = 5'000;
    MiningJob job(impossible_header(0), 4, recorder.factory());
    // The other workers would search for ever; the failure alone makes them return.
    ASSERT_TRUE(
        eventually([&] { return recorder.alive.load() == 0 && job.result().failure != nullptr; }));
    MiningJob::Result result = job.result();
    EXPECT_FALSE(result.found);
    EXPECT_EQ(failure_of([&] { std::rethrow_exception(result.failure); }), "scanner broke");
}

TEST(MiningJob, RealSearchFindsAndPublishesTheHeader) {
    Header header = genesis_block(kLocalNet).header;
    header.nonce = 1'000;
    MiningJob job(header, 2);
    ASSERT_TRUE(eventually([&] { return job.result().found.has_value(); }));
    Header found = *job.result().found;
    EXPECT_TRUE(check_proof_of_work(found));
    EXPECT_GE(found.nonce, 1'000u);
    found.nonce = header.nonce;
    EXPECT_EQ(found, header);
}

class Mining : public ::testing::Test {
protected:
    explicit Mining(ChainLimits limits = {}) : node_(ChainState(kLocalNet, limits)) {
        node_.chain_path = dir_.file("chain");
        persist_state(node_);
    }

    // Ticks with the clock one second further each time until `done`, within a bound.
    template <typename Condition>
    bool tick_until(Condition done) {
        for (int i = 0; i < 20'000; ++i) {
            mining_tick(node_, kNow + i * 1'000'000, wall_ + i, errors_);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Restarts the candidate on a target no hash meets, so its job runs until stopped.
    void run_unminable_job(std::uint64_t nonce) {
        // On the development network a job can find its block before it is stopped, and the
        // tick then accepts it and drops the candidate: tick until one stands, a second later
        // each time, since that network builds no candidate before the clock passes its tip.
        for (int attempt = 0; attempt < 1000 && !node_.miner.candidate; ++attempt) {
            mining_tick(node_, kNow, wall_, errors_);
            stop_mining(node_);
            if (!node_.miner.candidate) ++wall_;
        }
        ASSERT_TRUE(node_.miner.candidate);
        node_.miner.candidate->header.target = impossible_header(0).target;
        node_.miner.candidate->header.nonce = nonce;
        mining_tick(node_, kNow, wall_, errors_);
    }

    KeyId tip_payout() const {
        return read_block_body(node_.chain, node_.chain.tip).transactions.at(0).outputs.at(0).owner;
    }

    void write_mode_file(const std::string& content) {
        std::ofstream(dir_.file("mode"), std::ios::binary) << content;
    }

    test::TemporaryDirectory dir_;
    Node node_;
    std::uint64_t wall_ = kWall;
    std::ostringstream errors_;
};

TEST_F(Mining, CountLimitedRunMinesPersistsAndSwitchesOff) {
    KeyId payout;
    payout.fill(0x42);
    start_automatic_mining(node_, payout, 2, kNow);
    ASSERT_TRUE(tick_until([&] { return !node_.miner.automatic; }));
    EXPECT_EQ(node_.chain.tip_entry().header.height, 2u);
    EXPECT_FALSE(node_.miner.job);
    EXPECT_GT(node_.miner.attempts, 0u);
    ChainState loaded = load_journal(dir_.file("chain"), kLocalNet);
    EXPECT_EQ(loaded.tip, node_.chain.tip);
    for (const auto& [outpoint, coin] : loaded.active_set()) EXPECT_EQ(coin.owner, payout);
    EXPECT_EQ(loaded.active_set().size(), 2u);
    EXPECT_EQ(errors_.str(), "");
}

TEST_F(Mining, NothingRunsWhileTheTipIsBeyondTheFutureWindow) {
    start_automatic_mining(node_, KeyId{}, std::nullopt, kNow);
    // The next block would be stamped one second after the tip: too far ahead by one.
    wall_ = node_.chain.tip_entry().header.timestamp + 1 - 7'201;
    mining_tick(node_, kNow, wall_, errors_);
    EXPECT_FALSE(node_.miner.job);
    EXPECT_FALSE(node_.miner.candidate);
    EXPECT_EQ(node_.miner.attempts, 0u);
    EXPECT_TRUE(status_text(node_).ends_with(" mining_waiting=clock"));
    // A mine request refuses rather than stamp a block the network would not take.
    EXPECT_EQ(failure_of([&] { mine_blocks_now(node_, KeyId{}, 1, wall_, kNow); }),
              "tip is too far ahead of the local clock to mine");
    // Once the clock has caught up it starts; on the development network the first job may
    // already have found its block within the same tick.
    mining_tick(node_, kNow, kWall, errors_);
    EXPECT_TRUE(node_.miner.candidate || node_.chain.tip_entry().header.height == 1);
    EXPECT_EQ(status_text(node_).find("mining_waiting"), std::string::npos);
}

TEST_F(Mining, PacedMiningIsNotHeldBackByATipStampedAheadOrABurst) {
    if (!kProfile.paced_mining) GTEST_SKIP() << "paced mining is the development network's";
    // A dozen blocks, one stamped at the edge of the future window as a peer may send, then a
    // burst of requested blocks on top of it.
    mine_blocks_now(node_, KeyId{}, 12, kWall - 100, kNow);
    Block ahead = build_candidate(node_.chain, KeyId{}, kWall + 7'200, {});
    search_nonce(ahead.header, std::numeric_limits<std::uint64_t>::max());
    accept_mined_block(node_, ahead, kNow);
    mine_blocks_now(node_, KeyId{}, 30, kWall, kNow);
    const std::uint64_t height = node_.chain.tip_entry().header.height;

    start_automatic_mining(node_, KeyId{}, 3, kNow);
    std::uint64_t wall = kWall;
    for (int tick = 0; tick < 10'000 && node_.miner.automatic; ++tick) {
        wall = kWall + tick / 200;
        mining_tick(node_, kNow, wall, errors_);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One block a second of the clock, the first at once, none stamped after the far one.
    EXPECT_EQ(node_.chain.tip_entry().header.height, height + 3);
    EXPECT_LE(wall, kWall + 10);
    EXPECT_LT(node_.chain.tip_entry().header.timestamp, kWall + 100);
}

TEST_F(Mining, ModeChangeKeepsTheCandidateAndContinuesAfterHandedOutRanges) {
    start_automatic_mining(node_, KeyId{}, std::nullopt, kNow);
    run_unminable_job(0);
    ASSERT_TRUE(node_.miner.job);
    ASSERT_TRUE(eventually([&] { return node_.miner.job->next_nonce() >= 3 * kNonceRange; }));

    const Block before = *node_.miner.candidate;
    set_mining_mode(
        node_, node_.miner.mode == MiningMode::high ? MiningMode::low : MiningMode::high, kNow);
    EXPECT_FALSE(node_.miner.job);
    ASSERT_TRUE(node_.miner.candidate);
    const std::uint64_t resumed = node_.miner.candidate->header.nonce;
    EXPECT_GE(resumed, 3 * kNonceRange);
    EXPECT_EQ(resumed % kNonceRange, 0u);
    Block expected = before;
    expected.header.nonce = resumed;
    EXPECT_EQ(node_.miner.candidate->header, expected.header);
    EXPECT_EQ(node_.miner.attempts, 0u);

    mining_tick(node_, kNow, wall_, errors_);
    ASSERT_TRUE(node_.miner.job);
    EXPECT_GE(node_.miner.job->next_nonce(), resumed);
}

TEST_F(Mining, WorkerFailureIsRaisedByTheNextTick) {
    start_automatic_mining(node_, KeyId{}, std::nullopt, kNow);
    // The workers may use up the last nonces before the tick that starts them looks at its
    // job; that tick then raises the failure already.
    std::string raised = failure_of([&] {
        run_unminable_job(kLastNonce - 3 * kNonceRange);
        if (!eventually([&] { return node_.miner.job->result().failure != nullptr; })) return;
        mining_tick(node_, kNow, wall_, errors_);
    });
    EXPECT_EQ(raised, "mining nonce exhausted");
}

TEST_F(Mining, HashRateIsAttemptsPerSecondOfTheMiningClock) {
    start_automatic_mining(node_, KeyId{}, std::nullopt, kNow);
    run_unminable_job(0);
    // Workers count their attempts when they finish a range and hold at most one range each,
    // so once more ranges than workers are handed out, some attempts have been counted.
    ASSERT_TRUE(eventually(
        [&] { return node_.miner.job->next_nonce() > (node_.miner.workers + 1) * kNonceRange; }));
    mining_tick(node_, kNow + 2'000'000'000, wall_, errors_);
    EXPECT_GT(node_.miner.attempts, 0u);
    EXPECT_EQ(node_.miner.hash_rate, node_.miner.attempts / 2);
}

class MiningOnTinyBudget : public Mining {
protected:
    MiningOnTinyBudget() : Mining(ChainLimits{0, 1'000'000, 500'000, 1'000'000}) {}
};

TEST_F(MiningOnTinyBudget, BudgetExhaustionPausesMiningForGood) {
    start_automatic_mining(node_, KeyId{}, std::nullopt, kNow);
    ASSERT_TRUE(tick_until([&] { return !node_.miner.automatic; }));
    EXPECT_EQ(errors_.str().rfind("Local mining paused: ", 0), 0u) << errors_.str();
    EXPECT_EQ(errors_.str().back(), '\n');
    EXPECT_FALSE(node_.miner.candidate);
    EXPECT_FALSE(node_.miner.job);
    EXPECT_EQ(node_.chain.tip_entry().header.height, 0u);
}

TEST_F(Mining, ModeFileTable) {
    struct Case {
        std::optional<std::string> content;  // absent: no file
        std::string mode_after;
    };
    const Case cases[] = {
        {"high\r\n", "high"},
        {"low\n\r\n\r", "low"},
        {"high", "high"},
        {"HIGH", "medium"},
        {" high", "medium"},
        {"high" + std::string(156, '\n'), "medium"},  // 160 bytes
        {"high" + std::string(155, '\n'), "high"},    // 159 bytes
        {"", "medium"},
        {std::nullopt, "medium"},
        {"high\nx", "medium"},
    };
    for (const Case& c : cases) {
        node_.miner.mode = MiningMode::medium;
        std::filesystem::remove(dir_.file("mode"));
        if (c.content) write_mode_file(*c.content);
        poll_mining_mode_file(node_, dir_.file("mode"), kNow);
        EXPECT_EQ(mining_mode_name(node_.miner.mode), c.mode_after)
            << (c.content ? *c.content : "(no file)");
    }
}

TEST_F(Mining, ModeFilePayeeStartsMovesAndStopsMining) {
    KeyId first, second;
    first.fill(0x11);
    second.fill(0x22);
    const std::string first_address = encode_address(first, kProfile.network);
    const std::string second_address = encode_address(second, kProfile.network);
    const NetworkId other = kProfile.network == kMainnet ? kLocalNet : kMainnet;
    struct Case {
        std::string content;
        bool mining_before;  // paying `first`, two blocks left of a count
        bool mining_after;
        KeyId payout_after;
        std::string mode_after;
    };
    const Case cases[] = {
        {"low\n" + first_address + "\n", false, true, first, "low"},
        {"low\r\n" + second_address + "\r\n", true, true, second, "low"},
        {"high\n" + first_address, true, true, first, "high"},
        {"low\nnone\n", true, false, first, "low"},
        {"low\n", true, true, first, "low"},
        // Refused whole: the mode does not change either.
        {"low\n" + second_address.substr(0, 62) + "q\n", true, true, first, "medium"},
        {"low\n" + second_address + "\nnone\n", true, true, first, "medium"},
        {"low\n" + second_address + "x\n", false, false, first, "medium"},
        {"low\n\n" + second_address + "\n", false, false, first, "medium"},
        {"low\n" + encode_address(second, other) + "\n", false, false, first, "medium"},
    };
    for (const Case& c : cases) {
        node_.miner.mode = MiningMode::medium;
        node_.miner.automatic = false;
        if (c.mining_before) start_automatic_mining(node_, first, 2, kNow);
        write_mode_file(c.content);
        poll_mining_mode_file(node_, dir_.file("mode"), kNow);
        EXPECT_EQ(node_.miner.automatic, c.mining_after) << c.content;
        EXPECT_EQ(mining_mode_name(node_.miner.mode), c.mode_after) << c.content;
        if (c.mining_after) {
            EXPECT_EQ(node_.miner.payout, c.payout_after) << c.content;
            // A count set before the switch still ends the run.
            EXPECT_EQ(node_.miner.count_limited, c.mining_before) << c.content;
        }
    }
}

TEST_F(Mining, ASwitchedPayeeGetsTheNextBlock) {
    KeyId first, second;
    first.fill(0x11);
    second.fill(0x22);
    start_automatic_mining(node_, first, std::nullopt, kNow);
    ASSERT_TRUE(tick_until([&] { return node_.chain.tip_entry().header.height == 1; }));
    EXPECT_EQ(tip_payout(), first);
    // A candidate for the old payee stands, its job running, when the payee changes.
    run_unminable_job(0);
    const std::uint64_t height = node_.chain.tip_entry().header.height;
    write_mode_file("medium\n" + encode_address(second, kProfile.network) + "\n");
    poll_mining_mode_file(node_, dir_.file("mode"), kNow);
    mining_tick(node_, kNow, wall_ + 30, errors_);
    if (node_.chain.tip_entry().header.height == height) {
        ASSERT_TRUE(node_.miner.candidate);
        ASSERT_EQ(node_.miner.candidate->transactions.at(0).outputs.at(0).owner, second);
    }
    ASSERT_TRUE(tick_until([&] { return node_.chain.tip_entry().header.height == height + 1; }));
    EXPECT_EQ(tip_payout(), second);
}

TEST_F(Mining, ModeFilePollIsAtMostOnceASecond) {
    ModeFilePoller poller(dir_.file("mode"), kNow);
    write_mode_file("low\n");
    poller.poll_when_due(node_, kNow);
    EXPECT_EQ(node_.miner.mode, MiningMode::low);
    write_mode_file("high\n");
    poller.poll_when_due(node_, kNow + 999'999'999);
    EXPECT_EQ(node_.miner.mode, MiningMode::low);
    poller.poll_when_due(node_, kNow + 1'000'000'000);
    EXPECT_EQ(node_.miner.mode, MiningMode::high);
}

}  // namespace
}  // namespace vorn
