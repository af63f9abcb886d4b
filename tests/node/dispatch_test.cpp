/*
 * Passes single requests straight to dispatch_request, with no socket between, on a node started
 * in a temporary directory. The from_control flag says which port a request seems to come from,
 * which decides whether the read limit applies and how much a status tells. Both clock values are
 * constants, so no time passes between the requests of a test. Replies are compared as raw bytes
 * or text, refusals by their exception message.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/byte_writer.hpp"
#include "core/genesis.hpp"
#include "core/hex.hpp"
#include "core/network_profile.hpp"
#include "node/dispatch.hpp"
#include "node/node.hpp"
#include "storage/journal_loader.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/temporary_directory.hpp"

namespace vorn {
namespace {

using test::failure_of;

constexpr std::int64_t kNow = 7'000'000'000'000;
constexpr std::uint64_t kWall = 1'900'000'000;

std::string text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

class Dispatch : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each one begins at genesis with an unspent
    // read bucket.
    void SetUp() override { node_ = std::make_unique<Node>(start_node(dir_.file("chain"), kNow)); }

    Bytes request(std::uint8_t command, ByteSpan payload = {}, bool from_control = false) {
        return dispatch_request(*node_, command, payload, RequestSource{from_control}, kNow, kWall);
    }

    // Declared before the node so that it is destroyed after it: the node's files lie in this
    // directory.
    test::TemporaryDirectory dir_;
    std::unique_ptr<Node> node_;
};

TEST_F(Dispatch, FreshNodeStatusAndFiles) {
    // Computed from the profile, so the expected text holds for whichever network is built.
    std::string genesis = to_hex(block_id(genesis_block(kProfile.network).header));
    EXPECT_EQ(text(request('S')),
              "network=" + std::string(kProfile.name) + " height=0 tip=" + genesis +
                  " auto_mining=off mempool=0 utxos=0 utxo_hash="
                  "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a6"
                  "15b2123af1f5f94c11e3e9402c3ac558f500199d95b6d3e301758586281dcd26"
                  " last_hash_attempts=0 last_pipeline_hps=0 mining_mode=medium"
                  " mining_threads=0 peer_known=0 peer_verified=0 peer_discovery=off");
    // Start-up persisted a journal holding only genesis and an empty mempool file.
    EXPECT_EQ(std::filesystem::file_size(dir_.file("chain.mempool")), 141u);
    EXPECT_EQ(load_journal(dir_.file("chain"), kProfile.network).tip, node_->chain.tip);
    // Four zero bytes are a 32-bit count of zero: an empty pool is an answer, not a failure.
    EXPECT_EQ(request('P'), (Bytes{0, 0, 0, 0}));
    // The peer commands answer from the node's own peer layer: no mesh, no discovery.
    EXPECT_EQ(request('A'), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(failure_of([&] { request('D'); }), "peer discovery disabled");
    // Over the control port a status is the node's own fields only.
    EXPECT_EQ(text(request('S', {}, true)).find(" peer_known="), std::string::npos);
}

TEST_F(Dispatch, RefusalsAndTheirMessages) {
    EXPECT_EQ(failure_of([&] { request('S', Bytes{0}); }), "trailing network payload");
    EXPECT_EQ(failure_of([&] { request('P', Bytes{0}); }), "trailing network payload");
    EXPECT_EQ(failure_of([&] { request('Z'); }), "unknown network command");
    // Two bytes end before a transaction does, so the message comes from decoding it.
    EXPECT_EQ(failure_of([&] { request('T', Bytes{1, 2}); }), "truncated input");
    if (!kProfile.mines_on_request) {
        // 36 bytes is the right size for a mining request, a 32-byte key id and a four-byte count,
        // so the refusal is about the network and not the length.
        EXPECT_EQ(failure_of([&] { request('M', Bytes(36, 1), true); }),
                  "mainnet uses continuous mining: start this node with --mine YOUR_ADDRESS");
    }
}

TEST_F(Dispatch, ReadBucketGuardsOnlyThePeerPort) {
    // These 31 reads and the block request below make 32, which empties the bucket; the 33rd read
    // is refused. Status, pool and block requests all draw on the same bucket.
    for (int i = 0; i < 31; ++i) request(i % 2 ? 'S' : 'P');
    ByteWriter locator(100);
    locator.put_u32(1);
    locator.put_bytes(node_->chain.tip);
    EXPECT_EQ(request('B', std::move(locator).take()), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(failure_of([&] { request('S'); }), "read request rate limit; retry later");
    // The bucket is still empty here, yet 40 control requests in a row pass.
    for (int i = 0; i < 40; ++i) EXPECT_NO_THROW(request('S', {}, true));
}

TEST_F(Dispatch, BlockRequestRules) {
    // A locator is a 32-bit count followed by that many 64-byte block ids. This one is well formed
    // but names no block of the chain.
    ByteWriter unknown(100);
    unknown.put_u32(1);
    unknown.put_bytes(Hash512{});
    EXPECT_EQ(failure_of([&] { request('B', std::move(unknown).take()); }), "no common genesis");
    EXPECT_EQ(failure_of([&] { request('B', Bytes{0, 0, 0, 0}); }), "locator count");
    // The count, low byte first, promises one id, but a single byte follows instead of 64.
    EXPECT_EQ(failure_of([&] { request('B', Bytes{1, 0, 0, 0, 5}); }), "truncated network payload");
    ByteWriter extra(100);
    extra.put_u32(1);
    extra.put_bytes(node_->chain.tip);
    // Four bytes beyond the one id that the count announces.
    extra.put_u32(0);
    EXPECT_EQ(failure_of([&] { request('B', std::move(extra).take()); }),
              "trailing network payload");
}

TEST_F(Dispatch, LocalNodeMinesOnRequestAndServesTheBlocks) {
    if (!kProfile.mines_on_request) GTEST_SKIP() << "only the development network";
    KeyId payout;
    payout.fill(4);
    ByteWriter mine(36);
    mine.put_bytes(payout);
    // Three blocks on top of genesis give height 3, and with one unspent output from each, the
    // three utxos checked below.
    mine.put_u32(3);
    std::string status = text(request('M', std::move(mine).take(), true));
    EXPECT_NE(status.find(" height=3 "), std::string::npos) << status;
    EXPECT_NE(status.find(" utxos=3 "), std::string::npos) << status;
    // Persisted as it went: a reload sees the same tip.
    EXPECT_EQ(load_journal(dir_.file("chain"), kProfile.network).tip, node_->chain.tip);

    ByteWriter locator(100);
    locator.put_u32(1);
    locator.put_bytes(block_id(genesis_block(kProfile.network).header));
    Bytes batch = request('B', std::move(locator).take());
    // The batch opens with its block count, low byte first. Genesis is what the locator names, so
    // only the three blocks after it are sent.
    EXPECT_EQ(batch[0], 3);

    ByteWriter too_many(36);
    too_many.put_bytes(payout);
    // One above the upper bound of 100.
    too_many.put_u32(101);
    EXPECT_EQ(failure_of([&] { request('M', std::move(too_many).take(), true); }),
              "mine count 1..100");
}

}  // namespace
}  // namespace vorn
