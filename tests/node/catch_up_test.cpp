#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include "core/byte_reader.hpp"
#include "core/byte_writer.hpp"
#include "core/network_profile.hpp"
#include "net/frame.hpp"
#include "node/block_serving.hpp"
#include "node/peer_sync.hpp"
#include "tests/net/loopback.hpp"
#include "tests/support/chain_builder.hpp"
#include "tests/support/temporary_directory.hpp"

namespace vorn {
namespace {

constexpr std::int64_t kNow = 9'000'000'000'000;
const Bytes kEmptyCount{0, 0, 0, 0};

Bytes batch_of(const std::vector<Block>& blocks) {
    ByteWriter writer(kMaxBatchBytes);
    writer.put_u32(std::uint32_t(blocks.size()));
    for (const Block& block : blocks) writer.put_blob(encode_block(block));
    return std::move(writer).take();
}

template <typename T>
void wait_until_ready(const LoopTask<T>& task) {
    while (!task.ready()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A follower at genesis with one known peer, a listener the test answers by hand, and a
// chain of 40 blocks for the peer to send.
class CatchUp : public ::testing::Test {
protected:
    void SetUp() override {
        if (kProfile.network != kLocalNet) GTEST_SKIP() << "needs the local network build";
        follower_ = std::make_unique<Node>(start_node(dir_.file("follower"), kNow));
        peer_ = net::Endpoint{"127.0.0.1", test::port_of(listener_), false};
        peers().known.try_emplace(peer_);
        builder_.extend(40);
        for (const Hash512& id : builder_.state().accepted) {
            const BlockIndexEntry& entry = builder_.state().entry(id);
            blocks_.push_back(Block{entry.header, *entry.body});
        }
    }
    void TearDown() override {
        // Every task must end before the wakeup it signals goes.
        for (auto& [peer, task] : tasks_) wait_until_ready(task);
    }

    // A whole exchange with `peer` that brought `blocks`, asked to continue from the tip,
    // collected by the loop.
    void finish_exchange(const std::vector<Block>& blocks) { finish_exchange(peer_, blocks); }
    void finish_exchange(const net::Endpoint& peer, const std::vector<Block>& blocks) {
        peers().pace.try_emplace(peer, CatchUpPace::full(kNow)).first->second.asked_from =
            follower_->chain.tip;
        net::ExchangeReplies reply{batch_of(blocks), kEmptyCount, kEmptyCount, {}};
        tasks_.emplace(peer, LoopTask<net::ExchangeReplies>([reply] { return reply; }, wakeup_));
        collect(peer);
    }
    void collect(const net::Endpoint& peer) {
        wait_until_ready(tasks_.at(peer));
        collect_finished_exchanges(*follower_, tasks_, wakeup_, kNow, wall());
    }
    void collect() { collect(peer_); }
    PeerLayer& peers() { return follower_->peers; }
    std::uint64_t wall() { return builder_.state().tip_entry().header.timestamp; }
    std::uint64_t follower_height() const { return follower_->chain.tip_entry().header.height; }

    // The request the follower's catch-up sent; the peer answers it with `answer`.
    net::Frame answer_request(ByteSpan answer, std::uint8_t command = 0) {
        return answer_request_on(listener_, answer, command);
    }
    static net::Frame answer_request_on(platform::Socket& listener, ByteSpan answer,
                                        std::uint8_t command = 0) {
        platform::Socket connection = test::accept_one(listener);
        net::Frame request = net::read_request(connection, "SBPTAD");
        net::write_frame(connection, command ? command : request.command, answer);
        return request;
    }
    // The peer's refusal when its read bucket is empty.
    net::Frame refuse_request() {
        const std::string_view refusal = net::kReadRateLimitRefusal;
        return answer_request(Bytes(refusal.begin(), refusal.end()), 'E');
    }
    static Hash512 first_locator_id(const net::Frame& request) {
        ByteReader reader(request.payload);
        reader.u32();
        return reader.fixed<64>();
    }

    test::TemporaryDirectory dir_;
    test::ChainBuilder builder_;
    std::vector<Block> blocks_;
    std::unique_ptr<Node> follower_;
    platform::Socket listener_ = test::loopback_listener();
    net::Endpoint peer_;
    platform::Wakeup wakeup_;
    ExchangeTasks tasks_;
};

TEST_F(CatchUp, AFullBatchIsFollowedAtOnceByARequestForBlocksAlone) {
    finish_exchange({blocks_.begin(), blocks_.begin() + 32});
    EXPECT_EQ(follower_height(), 32u);
    ASSERT_TRUE(tasks_.contains(peer_));
    EXPECT_TRUE(peers().catching_up.contains(peer_));

    net::Frame request = answer_request(batch_of({blocks_.begin() + 32, blocks_.end()}));
    EXPECT_EQ(request.command, 'B');
    EXPECT_EQ(first_locator_id(request), block_id(blocks_[31].header));

    collect();
    EXPECT_EQ(follower_height(), 40u);
    // Eight blocks: the peer has no more, so it goes back to the schedule.
    EXPECT_FALSE(tasks_.contains(peer_));
    EXPECT_FALSE(peers().catching_up.contains(peer_));
    EXPECT_EQ(peers().known.at(peer_).backoff.next_attempt, kNow / 1'000'000 + 500);
}

TEST_F(CatchUp, WithDiscoveryAPeerAskedAgainStaysParkedSoTheSchedulerLeavesIt) {
    peers().store = net::PeerStore::open(dir_.file("follower.peers-loopback"),
                                         net::DiscoveryScope::loopback, {});
    peers().store->add_configured(peer_);
    finish_exchange({blocks_.begin(), blocks_.begin() + 32});
    ASSERT_TRUE(tasks_.contains(peer_));
    EXPECT_TRUE(peers().store->entries().at(peer_).backoff.parked);
    answer_request(batch_of({blocks_.begin() + 32, blocks_.end()}));
    collect();
    EXPECT_EQ(peers().store->entries().at(peer_).backoff.next_attempt, kNow / 1'000'000 + 500);
}

TEST_F(CatchUp, APartialBatchWaitsForTheSchedule) {
    finish_exchange({blocks_.begin(), blocks_.begin() + 31});
    EXPECT_EQ(follower_height(), 31u);
    EXPECT_FALSE(tasks_.contains(peer_));
    EXPECT_EQ(peers().known.at(peer_).backoff.next_attempt, kNow / 1'000'000 + 500);
}

TEST_F(CatchUp, AnEmptyBudgetLeavesThePeerToTheSchedule) {
    CatchUpPace spent = CatchUpPace::full(kNow);
    spent.budget.tokens = 0.5;
    peers().pace.emplace(peer_, spent);
    finish_exchange({blocks_.begin(), blocks_.begin() + 32});
    EXPECT_EQ(follower_height(), 32u);
    EXPECT_FALSE(tasks_.contains(peer_));
    EXPECT_EQ(peers().known.at(peer_).backoff.next_attempt, kNow / 1'000'000 + 500);
}

TEST_F(CatchUp, AFailedCatchUpBacksThePeerOff) {
    finish_exchange({blocks_.begin(), blocks_.begin() + 32});
    ASSERT_TRUE(tasks_.contains(peer_));
    answer_request(batch_of({blocks_[35]}));  // not the next block: its parent is unknown
    collect();
    EXPECT_EQ(follower_height(), 32u);
    EXPECT_FALSE(tasks_.contains(peer_));
    EXPECT_EQ(peers().known.at(peer_).backoff.failures, 1u);
}

TEST_F(CatchUp, ARefusalForWantOfCapacityDelaysThePeerAndIsNoFailure) {
    finish_exchange({blocks_.begin(), blocks_.begin() + 32});
    ASSERT_TRUE(tasks_.contains(peer_));
    refuse_request();
    collect();
    EXPECT_FALSE(tasks_.contains(peer_));
    const net::PeerSlot& slot = peers().known.at(peer_);
    EXPECT_EQ(slot.backoff.failures, 0u);
    EXPECT_EQ(slot.backoff.next_attempt, kNow / 1'000'000 + 500);
    // It is asked more slowly, and after a refusal in a row it waits twice as long.
    CatchUpPace& pace = peers().pace.at(peer_);
    EXPECT_EQ(pace.budget.rate, CatchUpPace::kMaxPerSecond / 2);
    EXPECT_FALSE(pace.try_take(kNow + 499'999'999));
    EXPECT_EQ(pace.refused(kNow + 600'000'000), 1'000'000'000);
    // An answer restores the peer's standing step by step.
    pace.answered();
    EXPECT_EQ(pace.refusals, 0u);
    EXPECT_EQ(pace.budget.rate, CatchUpPace::kMaxPerSecond / 4 + 1);
}

TEST_F(CatchUp, ARefusedPoolRequestKeepsTheBlocksAndDelaysThePeer) {
    peers().pace.try_emplace(peer_, CatchUpPace::full(kNow)).first->second.asked_from =
        follower_->chain.tip;
    net::ExchangeReplies reply{
        batch_of({blocks_.begin(), blocks_.begin() + 5}), kEmptyCount, kEmptyCount, {}};
    reply.pool_refused = true;
    tasks_.emplace(peer_, LoopTask<net::ExchangeReplies>([reply] { return reply; }, wakeup_));
    collect();
    EXPECT_EQ(follower_height(), 5u);
    EXPECT_EQ(peers().known.at(peer_).backoff.failures, 0u);
    EXPECT_EQ(peers().pace.at(peer_).refusals, 1u);
}

TEST_F(CatchUp, TheNextBatchGoesToThePeerAheadWithTheMostBudgetLeft) {
    platform::Socket second_listener = test::loopback_listener();
    const net::Endpoint second{"127.0.0.1", test::port_of(second_listener), false};
    peers().known.try_emplace(second);
    // The second peer sent a full batch that followed what it was asked, and has its whole
    // budget; the first has spent most of its own.
    CatchUpPace ahead = CatchUpPace::full(kNow);
    ahead.ahead = true;
    peers().pace.emplace(second, ahead);
    CatchUpPace spent = CatchUpPace::full(kNow);
    spent.budget.tokens = 3;
    peers().pace.emplace(peer_, spent);

    finish_exchange({blocks_.begin(), blocks_.begin() + 32});
    ASSERT_TRUE(tasks_.contains(second));
    EXPECT_FALSE(tasks_.contains(peer_));
    net::Frame request =
        answer_request_on(second_listener, batch_of({blocks_.begin() + 32, blocks_.end()}));
    EXPECT_EQ(first_locator_id(request), block_id(blocks_[31].header));
    collect(second);
    EXPECT_EQ(follower_height(), 40u);
    EXPECT_TRUE(tasks_.empty());
}

TEST_F(CatchUp, TheNextBatchIsAskedForWhileThisOneIsValidatedAndVoidedWhenItFails) {
    // Thirty-one good blocks, then one whose parent is missing: the batch names a next
    // batch that can never follow.
    std::vector<Block> broken(blocks_.begin(), blocks_.begin() + 31);
    broken.push_back(blocks_[32]);
    finish_exchange(broken);
    EXPECT_EQ(follower_height(), 31u);
    EXPECT_EQ(peers().known.at(peer_).backoff.failures, 1u);
    // Asked before the batch failed, for the blocks after the broken one.
    ASSERT_TRUE(tasks_.contains(peer_));
    net::Frame request = answer_request(batch_of({blocks_.begin() + 33, blocks_.end()}));
    EXPECT_EQ(first_locator_id(request), block_id(blocks_[32].header));
    const std::int64_t back_off = peers().known.at(peer_).backoff.next_attempt;
    collect();
    // Its answer is dropped: no second failure, nothing applied, the back-off kept.
    EXPECT_EQ(follower_height(), 31u);
    EXPECT_EQ(peers().known.at(peer_).backoff.failures, 1u);
    EXPECT_EQ(peers().known.at(peer_).backoff.next_attempt, back_off);
    EXPECT_TRUE(tasks_.empty());
}

TEST_F(CatchUp, APeerThatSendsTheSameFullBatchWhateverItIsAskedIsNotAhead) {
    finish_exchange({blocks_.begin(), blocks_.begin() + 32});
    answer_request(batch_of({blocks_.begin() + 32, blocks_.end()}));
    collect();
    ASSERT_EQ(follower_height(), 40u);
    // Asked to go on from block 40, it sends blocks 1 to 32 again.
    finish_exchange({blocks_.begin(), blocks_.begin() + 32});
    EXPECT_FALSE(peers().pace.at(peer_).ahead);
    EXPECT_FALSE(tasks_.contains(peer_));
}

}  // namespace
}  // namespace vorn
