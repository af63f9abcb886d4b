/*
 * Checks that a stored chain loads at the tip it records even when replaying its blocks would
 * settle on another branch of equal work. One builder grows both branches, and a second state sees
 * only the shared prefix and the side branch, which makes its coins the expected result. The same
 * blocks and tip then go through both file formats, a snapshot and a journal.
 */
#include <gtest/gtest.h>

#include "core/byte_writer.hpp"
#include "core/digest.hpp"
#include "storage/chain_file.hpp"
#include "storage/journal_format.hpp"
#include "storage/snapshot_writer.hpp"
#include "tests/support/chain_builder.hpp"
#include "tests/support/chain_files.hpp"
#include "tests/support/temporary_directory.hpp"

namespace vorn {
namespace {

using test::ChainBuilder;
using test::owner;

// A journal of one frame holding `blocks` and recording `tip`.
Bytes journal_of(const std::vector<Block>& blocks, const Hash512& tip) {
    Bytes file = journal_header(kLocalNet);
    ByteWriter payload(kMaxPayloadBytes);
    // Hashed while the file holds nothing but its header, so it must come before the frame is
    // appended. The tip, the block count and the blocks follow in that order.
    payload.put_bytes(sha3_512(file));
    payload.put_bytes(tip);
    payload.put_u32(std::uint32_t(blocks.size()));
    for (const Block& block : blocks) payload.put_blob(encode_block(block));
    Bytes frame = encode_frame(std::move(payload).take());
    file.insert(file.end(), frame.begin(), frame.end());
    return file;
}

// Two branches of equal work spend alice's coin differently. Replay leaves the first branch
// active; a chain file that records the second branch's tip must load with that branch's
// coins, not just its tip.
TEST(RecordedTip, EqualWorkSideTipLoadsWithItsOwnCoins) {
    test::TestKey alice;
    ChainBuilder builder;
    Block funding = builder.add_block({.owner = alice.id});
    const Hash512 fork = block_id(builder.extend(100).header);
    const test::Spendable coin = test::coinbase_output(funding, alice);

    std::vector<Block> blocks;
    // Acceptance order puts parents before children, which the replays below depend on.
    for (const Hash512& id : builder.state().accepted) {
        blocks.push_back(Block{builder.state().entry(id).header, *builder.state().entry(id).body});
    }
    ChainState reference(kLocalNet, ChainLimits{});  // the prefix and the side branch only
    // Has to run before the first branch joins the list, or the reference would hold that branch
    // too.
    for (const Block& block : blocks) accept_block(reference, block);

    Transaction first_pay = test::make_spend(kLocalNet, {coin}, {TxOutput{1'000, owner(7)}});
    blocks.push_back(builder.add_block({.owner = owner(1), .transactions = {first_pay}}));
    blocks.push_back(builder.add_block({.owner = owner(1)}));
    const Hash512 first_tip = builder.tip();

    Transaction side_pay = test::make_spend(kLocalNet, {coin}, {TxOutput{2'000, owner(8)}});
    Block side_first =
        builder.make_block({.parent = fork, .owner = owner(2), .transactions = {side_pay}});
    accept_block(builder.state(), side_first);
    Block side_second =
        builder.make_block({.parent = block_id(side_first.header), .owner = owner(2)});
    const Hash512 side_tip = accept_block(builder.state(), side_second);
    for (const Block& side : {side_first, side_second}) {
        accept_block(reference, side);
        blocks.push_back(side);
    }
    // These conditions give the test its meaning: the first branch stays active, the work is tied,
    // and the two coin sets differ. Without them, a loader that ignored the recorded tip could
    // pass.
    ASSERT_EQ(builder.tip(), first_tip);
    ASSERT_EQ(builder.state().entry(side_tip).work_sum, builder.state().tip_entry().work_sum);
    ASSERT_EQ(reference.tip, side_tip);
    ASSERT_NE(reference.active_set(), builder.state().active_set());

    test::TemporaryDirectory dir;
    struct {
        const char* kind;
        Bytes file;
    } cases[] = {
        {"snapshot", encode_snapshot(kLocalNet, side_tip, blocks)},
        {"journal", journal_of(blocks, side_tip)},
    };
    for (const auto& c : cases) {
        test::write_file(dir.file(c.kind), c.file);
        ChainState loaded = open_chain_file(dir.file(c.kind), kLocalNet);
        EXPECT_EQ(loaded.tip, side_tip) << c.kind;
        EXPECT_EQ(loaded.active_set(), reference.active_set()) << c.kind;
        // Each payment's first output exists on one branch only, so finding the side payment's and
        // not the other's shows which branch was applied.
        EXPECT_TRUE(loaded.active_set().contains(Outpoint{transaction_id(side_pay), 0})) << c.kind;
        EXPECT_FALSE(loaded.active_set().contains(Outpoint{transaction_id(first_pay), 0}))
            << c.kind;
    }
}

}  // namespace
}  // namespace vorn
