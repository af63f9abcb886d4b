#include <gtest/gtest.h>

#include "core/network_profile.hpp"
#include "node/mempool_file.hpp"
#include "node/node.hpp"
#include "storage/journal_writer.hpp"
#include "tests/support/chain_builder.hpp"
#include "tests/support/chain_files.hpp"
#include "tests/support/temporary_directory.hpp"

namespace vorn {
namespace {

using test::owner;

// A saved pool whose first transaction a later block made invalid: start-up drops that one,
// keeps the one after it, and rewrites the file to match.
TEST(MempoolRestart, StaleTransactionIsDroppedAndTheRestReadmitted) {
    if (kProfile.network != kLocalNet) GTEST_SKIP() << "needs the local network build";
    test::TestKey alice;
    test::ChainBuilder builder;
    const test::Spendable first =
        test::coinbase_output(builder.add_block({.owner = alice.id}), alice);
    const test::Spendable second =
        test::coinbase_output(builder.add_block({.owner = alice.id}), alice);
    builder.extend(100);

    Transaction stale = test::make_spend(kLocalNet, {first}, {TxOutput{1'000, owner(7)}});
    Transaction valid = test::make_spend(kLocalNet, {second}, {TxOutput{1'000, owner(7)}});
    // The chain moved on: another spend of the first coin was mined.
    builder.add_block(
        {.transactions = {test::make_spend(kLocalNet, {first}, {TxOutput{2'000, owner(8)}})}});

    test::TemporaryDirectory dir;
    const std::string chain = dir.file("chain");
    persist_journal(builder.state(), chain);
    test::write_file(mempool_file_path(chain), encode_mempool_file(kLocalNet, {stale, valid}));

    Node node = start_node(chain, 1'000'000'000);
    EXPECT_EQ(node.chain.tip, builder.tip());
    EXPECT_EQ(node.mempool.transactions(), std::vector<Transaction>{valid});
    EXPECT_EQ(node.mempool.ids(), std::set<Hash512>{transaction_id(valid)});
    EXPECT_EQ(node.mempool.bytes(), encode_transaction(valid, true).size());
    EXPECT_EQ(load_mempool_file(mempool_file_path(chain), kLocalNet),
              std::vector<Transaction>{valid});
}

}  // namespace
}  // namespace vorn
