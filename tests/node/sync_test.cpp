/*
 * Runs block synchronisation between nodes in one process, without sockets. A round has three
 * steps: build_locator describes what the follower has, serve_blocks answers with a batch of
 * blocks, and apply_sync_reply checks and stores them together with a mempool reply. The peer's
 * last block and the held branch blocks pass from one round to the next, so rounds must share
 * them. The tests cover wire formats, batch limits, persistence in the journal, side branches,
 * budgets and what a reorganisation does to the mempool.
 */
#include <gtest/gtest.h>

#include "core/byte_reader.hpp"
#include "core/byte_writer.hpp"
#include "core/network_profile.hpp"
#include "node/block_serving.hpp"
#include "node/mempool.hpp"
#include "node/node.hpp"
#include "node/sync.hpp"
#include "storage/journal_loader.hpp"
#include "tests/support/chain_builder.hpp"
#include "tests/support/chain_files.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/temporary_directory.hpp"

namespace vorn {
namespace {

using test::failure_of;

constexpr std::int64_t kNow = 9'000'000'000'000;
// A u32 count of zero. Blocks and mempool replies both begin with such a count, so the same four
// bytes also stand for an empty block batch.
const Bytes kEmptyPool{0, 0, 0, 0};

// The count is written as given and need not match the ids, which lets tests send a locator that
// claims more than it holds. Layout: 4 bytes of count, then 64 bytes per id.
Bytes locator_of(const std::vector<Hash512>& ids, std::uint32_t count) {
    ByteWriter writer(4 + 64 * ids.size());
    writer.put_u32(count);
    for (const Hash512& id : ids) writer.put_bytes(id);
    return std::move(writer).take();
}

Bytes locator_of(const std::vector<Hash512>& ids) {
    return locator_of(ids, std::uint32_t(ids.size()));
}

// Reads back what build_locator wrote; expect_end makes stray bytes after the last id a failure
// instead of ignoring them.
std::vector<Hash512> locator_ids(ByteSpan payload) {
    ByteReader reader(payload);
    std::vector<Hash512> ids(reader.u32());
    for (Hash512& id : ids) id = reader.fixed<64>();
    reader.expect_end();
    return ids;
}

// Each block is written as a length-prefixed record behind the count. Passing `count` overrides
// the true number, for batches that promise more blocks than they carry.
Bytes batch_of(const std::vector<Block>& blocks, std::optional<std::uint32_t> count = {}) {
    ByteWriter writer(kMaxBatchBytes);
    writer.put_u32(count.value_or(std::uint32_t(blocks.size())));
    for (const Block& block : blocks) writer.put_blob(encode_block(block));
    return std::move(writer).take();
}

std::vector<Block> blocks_of(ByteSpan batch) {
    ByteReader reader(batch);
    std::vector<Block> blocks(reader.u32());
    for (Block& block : blocks) block = decode_block(reader.blob_view());
    reader.expect_end();
    return blocks;
}

// A chain built by a test key, served by one node, and a follower node with a journal of its
// own that starts at genesis. Local network only: the builder mines there.
class Sync : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from this function alone and leaves follower_ null, so a derived
        // SetUp has to check IsSkipped before it goes on.
        if (kProfile.network != kLocalNet) GTEST_SKIP() << "needs the local network build";
        follower_ = std::make_unique<Node>(start_node(dir_.file("follower"), kNow));
    }

    // A node serving a copy of the builder's chain as it is now.
    Node server() {
        // Blocks the builder adds later do not reach this node; tests that extend the chain call
        // server() again.
        Node node(builder_.state());
        node.chain_path = dir_.file("server");
        return node;
    }

    // The follower asks `serving` until a batch brings nothing new; returns the rounds.
    int catch_up(Node& serving) {
        // The last, empty round is counted too, so a follower that is already level takes one
        // round. The locator is rebuilt each time from the follower's chain and last_, which is
        // how a branch that is held but not stored still moves forward.
        int rounds = 0;
        while (true) {
            Bytes reply = serve_blocks(serving, build_locator(*follower_, last_));
            ++rounds;
            if (reply == kEmptyPool) return rounds;
            apply_sync_reply(*follower_, reply, kEmptyPool, last_, unproven_, kNow, wall());
        }
    }

    // Taking the time from the builder's tip ties the future-time check to the generated chain and
    // not to the machine's clock.
    std::uint64_t wall() { return builder_.state().tip_entry().header.timestamp; }

    // Declared before follower_, so it is destroyed after it: the directory outlives the node
    // whose journal it holds.
    test::TemporaryDirectory dir_;
    test::ChainBuilder builder_;
    std::unique_ptr<Node> follower_;
    // Zero until the peer has supplied a block; build_locator adds no entry for it, while an
    // unknown id that is not zero is put in front.
    Hash512 last_{};
    // Blocks of branches that have not yet shown enough work to win. Kept across batches, since a
    // branch may need several to prove itself.
    UnprovenBranches unproven_;
};

TEST_F(Sync, LocatorStepsOneByOneThenDoublesDownToGenesis) {
    builder_.extend(40);
    Node node = server();
    const std::vector<Hash512>& chain = test::active_ids(node.chain);
    std::vector<Hash512> expected;
    // Twelve ids step down one height at a time, 40 to 29. Then the step doubles: 2 gives 27, 4
    // gives 23, 8 gives 15. A step of 16 would pass below zero, so the list ends with genesis.
    for (std::uint64_t height : {40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 27, 23, 15, 0}) {
        expected.push_back(chain[height]);
    }
    EXPECT_EQ(locator_ids(build_locator(node, Hash512{})), expected);

    // The peer's last block takes its place by height; it is not repeated when the steps
    // land on it. One the node cannot find leads.
    expected.insert(expected.end() - 1, chain[7]);
    // Height 7 falls between 15 and 0, so it goes just before genesis. Heights 40 and 23, tried
    // next, are in the list already and must not appear twice.
    EXPECT_EQ(locator_ids(build_locator(node, chain[7])), expected);
    expected.erase(expected.end() - 2);
    EXPECT_EQ(locator_ids(build_locator(node, chain[40])), expected);
    EXPECT_EQ(locator_ids(build_locator(node, chain[23])), expected);
    Hash512 unknown;
    unknown.fill(7);
    expected.insert(expected.begin(), unknown);
    EXPECT_EQ(locator_ids(build_locator(node, unknown)), expected);

    // On a chain of genesis alone: genesis, once.
    EXPECT_EQ(locator_ids(build_locator(*follower_, Hash512{})),
              std::vector<Hash512>{follower_->chain.tip});
}

TEST_F(Sync, ServedBatchesFollowTheFirstKnownIdAndStopAtThirtyTwo) {
    builder_.extend(40);
    Node node = server();
    const std::vector<Hash512> chain = test::active_ids(node.chain);
    Hash512 unknown;
    unknown.fill(7);

    // Serving starts after the known block, not with it: from genesis the batch is heights 1 to
    // 32, although 40 are available.
    std::vector<Block> first = blocks_of(serve_blocks(node, locator_of({chain[0]})));
    ASSERT_EQ(first.size(), kMaxBatchBlocks);
    EXPECT_EQ(block_id(first.front().header), chain[1]);
    EXPECT_EQ(block_id(first.back().header), chain[32]);
    // The first id of the locator that the chain knows decides, whatever comes after it.
    std::vector<Block> rest =
        blocks_of(serve_blocks(node, locator_of({unknown, chain[30], chain[35]})));
    // Height 30 is the first known id, so heights 31 to 40 follow. Had 35 decided, there would be
    // five.
    ASSERT_EQ(rest.size(), 10u);
    EXPECT_EQ(block_id(rest.front().header), chain[31]);
    EXPECT_EQ(serve_blocks(node, locator_of({chain[40]})), kEmptyPool);

    // A locator with no known id is a failure, unlike one that names the tip, which gets an empty
    // batch.
    EXPECT_EQ(failure_of([&] { serve_blocks(node, locator_of({unknown})); }), "no common genesis");
    std::vector<Hash512> too_many(66, chain[0]);
    EXPECT_EQ(failure_of([&] { serve_blocks(node, locator_of(too_many)); }), "locator count");
    EXPECT_EQ(failure_of([&] { serve_blocks(node, locator_of({}, 0)); }), "locator count");
    // The count promises two ids and the payload holds one, so reading runs past the end. The
    // trailing byte below is the opposite error.
    EXPECT_EQ(failure_of([&] { serve_blocks(node, locator_of({chain[0]}, 2)); }),
              "truncated network payload");
    Bytes trailing = locator_of({chain[0]});
    trailing.push_back(0);
    EXPECT_EQ(failure_of([&] { serve_blocks(node, trailing); }), "trailing network payload");
}

TEST_F(Sync, FollowerCatchesUpInBatchesAndPersists) {
    builder_.extend(70);
    Node node = server();
    EXPECT_EQ(catch_up(node), 4);  // 32 + 32 + 6, then an empty batch
    EXPECT_EQ(follower_->chain.tip, builder_.tip());
    EXPECT_EQ(last_, builder_.tip());
    // Reads the chain again from disk, showing that the batches were written to the journal and
    // not just held in memory.
    EXPECT_EQ(load_journal(dir_.file("follower"), kLocalNet).tip, builder_.tip());

    // A batch of blocks already stored changes nothing but the peer's last block.
    const Hash512 tip = follower_->chain.tip;
    // A fresh value, so that its change can be seen: the batch holds heights 61 to 70, all stored
    // already, and still moves it to the last of them.
    Hash512 last{};
    apply_sync_reply(*follower_, serve_blocks(node, locator_of({test::active_ids(node.chain)[60]})),
                     kEmptyPool, last, unproven_, kNow, wall());
    EXPECT_EQ(follower_->chain.tip, tip);
    EXPECT_EQ(last, tip);

    // The serving node, whose last block from the follower is one the follower had when it
    // was behind, is answered from the tip they now share: not walked through its own chain.
    EXPECT_TRUE(
        blocks_of(serve_blocks(*follower_, build_locator(node, test::active_ids(node.chain)[7])))
            .empty());
}

TEST_F(Sync, FutureTimeWindowIsSevenThousandTwoHundredSeconds) {
    const std::uint64_t clock = builder_.state().tip_entry().header.timestamp;
    // make_block does not add the block to the builder, so its tip stays at genesis and can be
    // compared with the follower's. The window includes its end: clock + 7,201 is refused and
    // leaves last_ alone, clock + 7,200 is accepted.
    Block late = builder_.make_block({.timestamp = clock + 7'201});
    EXPECT_EQ(failure_of([&] {
                  apply_sync_reply(*follower_, batch_of({late}), kEmptyPool, last_, unproven_, kNow,
                                   clock);
              }),
              "block timestamp exceeds local future-time admission window");
    EXPECT_EQ(follower_->chain.tip, builder_.tip());
    EXPECT_EQ(last_, Hash512{});

    Block edge = builder_.make_block({.timestamp = clock + 7'200});
    apply_sync_reply(*follower_, batch_of({edge}), kEmptyPool, last_, unproven_, kNow, clock);
    EXPECT_EQ(follower_->chain.tip, block_id(edge.header));
}

TEST_F(Sync, BlocksBeforeAFailureAreKeptAndPersistedAndThePoolIsNotRead) {
    Block first = builder_.add_block({});
    Block second = builder_.add_block({});
    Block bad = builder_.make_block({.coinbase_value = 1});
    bad.header.merkle_root.fill(0);
    // The header changed after it was built, so it is mined again; otherwise the block could be
    // refused for its work before its contents are looked at.
    test::ChainBuilder::mine(bad.header);
    // A count of 65 transactions, which fails with "peer mempool count" as soon as it is read.
    // Getting a different failure therefore proves that the block error came first and the pool
    // was left unread.
    const Bytes unreadable_pool{65, 0, 0, 0};

    const std::string failure = failure_of([&] {
        apply_sync_reply(*follower_, batch_of({first, second, bad}), unreadable_pool, last_,
                         unproven_, kNow, wall());
    });
    EXPECT_NE(failure, "no failure");
    EXPECT_NE(failure, "peer mempool count");
    EXPECT_EQ(follower_->chain.tip, block_id(second.header));
    // The two good blocks are not rolled back, and the next request goes on from the second.
    EXPECT_EQ(last_, block_id(second.header));
    EXPECT_EQ(load_journal(dir_.file("follower"), kLocalNet).tip, block_id(second.header));
}

TEST_F(Sync, MalformedRepliesFailWithTheirMessages) {
    Block block = builder_.add_block({});
    Bytes trailing = batch_of({block});
    trailing.push_back(0);
    // The length is little-endian, 0x003d0901, and no record bytes follow. The size message, not
    // the truncation one, shows that the length is checked before the record is read.
    Bytes oversized{1, 0, 0, 0, 0x01, 0x09, 0x3d, 0x00};  // one record of 4,000,001 bytes
    // Each pair is a block batch and a mempool reply. The first five break the batch and the last
    // three the pool: 65 entries, a 5-byte transaction with one byte present, and a byte left
    // over. A batch count of 33 is one above the limit.
    const std::vector<std::pair<std::pair<Bytes, Bytes>, std::string>> cases = {
        {{Bytes{1, 0, 0}, kEmptyPool}, "truncated network payload"},
        {{batch_of({}, 33), kEmptyPool}, "block batch count"},
        {{batch_of({block}, 2), kEmptyPool}, "truncated network payload"},
        {{oversized, kEmptyPool}, "peer block size"},
        {{trailing, kEmptyPool}, "trailing network payload"},
        {{kEmptyPool, Bytes{65, 0, 0, 0}}, "peer mempool count"},
        {{kEmptyPool, Bytes{1, 0, 0, 0, 5, 0, 0, 0, 1}}, "truncated network payload"},
        {{kEmptyPool, Bytes{0, 0, 0, 0, 9}}, "trailing network payload"},
    };
    for (const auto& [replies, message] : cases) {
        Hash512 last{};
        EXPECT_EQ(failure_of([&] {
                      apply_sync_reply(*follower_, replies.first, replies.second, last, unproven_,
                                       kNow, wall());
                  }),
                  message);
    }
}

// `count` blocks in a row on `parent`, each paying `owner`, accepted by the builder.
std::vector<Block> branch_of(test::ChainBuilder& builder, std::size_t count, Hash512 parent,
                             const KeyId& owner) {
    std::vector<Block> blocks;
    // `parent` is a copy that moves to each new block, so the branch grows from the given fork
    // point wherever the builder's own tip is.
    for (std::size_t i = 0; i < count; ++i) {
        blocks.push_back(builder.add_block({.parent = parent, .owner = owner}));
        parent = block_id(blocks.back().header);
    }
    return blocks;
}

TEST_F(Sync, BlocksOfABranchThatCannotWinAreHeldNotStored) {
    builder_.extend(40);
    Node node = server();
    catch_up(node);
    const Hash512 genesis = test::active_ids(follower_->chain).front();
    // Taken before the branch arrives, to show later that neither the index nor the journal grew.
    const std::size_t indexed = follower_->chain.index.held().size();
    const std::uint64_t journal = follower_->chain.journal_cursor->offset;
    std::vector<Block> side = branch_of(builder_, 35, genesis, test::owner(7));

    // 35 blocks are more than one batch may carry, so they go as 32 and 3.
    const std::vector<Block> first(side.begin(), side.begin() + 32);
    const std::vector<Block> rest(side.begin() + 32, side.end());
    BatchOutcome outcome =
        apply_sync_reply(*follower_, batch_of(first), kEmptyPool, last_, unproven_, kNow, wall());
    // `blocks` counts what the batch carried, `fresh` what was not known before, and `accepted`
    // what was stored. A branch of 35 against a chain of 40 is new but earns no storage.
    EXPECT_EQ(outcome.blocks, 32U);
    EXPECT_EQ(outcome.fresh, 32U);
    EXPECT_EQ(outcome.accepted, 0U);
    outcome =
        apply_sync_reply(*follower_, batch_of(rest), kEmptyPool, last_, unproven_, kNow, wall());
    EXPECT_EQ(outcome.fresh, 3U);
    EXPECT_FALSE(outcome.proven);
    // The peer is asked to go on from where its branch got to; nothing of it is stored.
    EXPECT_EQ(last_, block_id(side.back().header));
    EXPECT_EQ(unproven_.size(), 35U);
    EXPECT_EQ(follower_->chain.index.held().size(), indexed);
    EXPECT_EQ(follower_->chain.journal_cursor->offset, journal);

    // The same three blocks again: they are already held, so none counts as fresh.
    outcome =
        apply_sync_reply(*follower_, batch_of(rest), kEmptyPool, last_, unproven_, kNow, wall());
    EXPECT_EQ(outcome.fresh, 0U);

    // The honest chain goes on being followed.
    builder_.extend(1, {}, test::active_ids(node.chain).back());
    Node grown = server();
    catch_up(grown);
    EXPECT_EQ(follower_->chain.tip_entry().header.height, 41U);
}

TEST_F(Sync, AHeavierBranchFromADeepForkIsProvenThenFetchedAndWins) {
    builder_.extend(40);
    Node node = server();
    catch_up(node);
    const Hash512 genesis = test::active_ids(follower_->chain).front();
    // 45 blocks from genesis against the follower's 40. Its first batch of 32 is still shorter
    // than the follower's chain, so the proof has to build up over more than one round.
    branch_of(builder_, 45, genesis, test::owner(7));
    Node heavier = server();
    ASSERT_EQ(test::active_ids(heavier.chain).size(), 46U);

    catch_up(heavier);
    EXPECT_EQ(follower_->chain.tip, builder_.tip());
    // Once the branch has won and its blocks are stored, nothing may stay behind in the holding
    // area.
    EXPECT_EQ(unproven_.size(), 0U);
    EXPECT_EQ(load_journal(dir_.file("follower"), kLocalNet).tip, builder_.tip());
}

TEST_F(Sync, ABudgetThatRunsOutIsNoFaultOfThePeer) {
    builder_.extend(10);
    Node node = server();
    // Room for four index entries, fewer than the ten blocks on offer. This node is not made by
    // start_node, so its path is set by hand.
    Node small(ChainState(kLocalNet, ChainLimits{.max_index_entries = 4}));
    small.chain_path = dir_.file("small");
    const Bytes batch = serve_blocks(node, build_locator(small, Hash512{}));

    Hash512 last{};
    // No exception is thrown: the batch ends early with heights 1 to 4 accepted, and that much is
    // persisted.
    const BatchOutcome outcome =
        apply_sync_reply(small, batch, kEmptyPool, last, unproven_, kNow, wall());
    EXPECT_EQ(outcome.accepted, 4U);
    EXPECT_EQ(small.chain.tip_entry().header.height, 4U);
    // The peer is asked again from the block that was left unjudged.
    EXPECT_EQ(last, small.chain.tip);
    EXPECT_EQ(load_journal(dir_.file("small"), kLocalNet).tip, small.chain.tip);
}

// A base with a mature coinbase for the key, then a branch holding a payment from it.
class Reorganisation : public Sync {
protected:
    void SetUp() override {
        Sync::SetUp();
        // Without this the setup would go on after a skip and use the null follower_.
        if (IsSkipped()) return;
        Block funding = builder_.add_block({.owner = key_.id});
        // Buries the funding coinbase under 100 blocks so that it is mature when payment_ spends
        // it.
        builder_.extend(100);
        // Taken before the block with the payment, so a branch from here leaves that payment out.
        base_ = builder_.tip();
        coin_ = test::coinbase_output(funding, key_);
        payment_ = test::make_spend(kLocalNet, {coin_}, {TxOutput{1'000, test::owner(1)}});
        builder_.add_block({.transactions = {payment_}});
        Node node = server();
        catch_up(node);
        ASSERT_EQ(follower_->chain.tip, builder_.tip());
        // The pool starts empty, so a payment found there later can only have come from the
        // abandoned block.
        ASSERT_TRUE(follower_->mempool.empty());
    }

    test::TestKey key_;
    Hash512 base_{};
    test::Spendable coin_;
    Transaction payment_;
};

TEST_F(Reorganisation, PaymentsOfTheAbandonedBranchReturnToTheMempool) {
    // Two blocks on base_ outgrow the single block holding the payment, which forces the switch.
    builder_.extend(2, test::owner(2), base_);
    Node node = server();
    catch_up(node);
    EXPECT_EQ(follower_->chain.tip, builder_.tip());
    EXPECT_EQ(follower_->mempool.transactions(), std::vector<Transaction>{payment_});
}

TEST_F(Reorganisation, APaymentInConflictWithTheNewBranchStaysOut) {
    // Spends the same coin as payment_ with another output, so once it is in the winning branch
    // payment_ has no coin left to spend.
    Transaction double_spend =
        test::make_spend(kLocalNet, {coin_}, {TxOutput{2'000, test::owner(3)}});
    Block conflicting = builder_.add_block({.parent = base_, .transactions = {double_spend}});
    // The conflicting block only draws level with the old branch; this one makes the new branch
    // longer.
    builder_.extend(1, test::owner(2), block_id(conflicting.header));
    Node node = server();
    catch_up(node);
    EXPECT_EQ(follower_->chain.tip, builder_.tip());
    EXPECT_TRUE(follower_->mempool.empty());
}

}  // namespace
}  // namespace vorn
