/*
 * Drives the inspector's chain commands end to end: each test writes a chain file into a temporary
 * directory, runs the verify or block command on it, and compares the exact text or the exact
 * failure message. Both commands open the chain before they look at anything else, so damage to
 * the file shows up the same way in each. The reorganisation test saves one builder's state to the
 * same path several times and checks that the reports follow whichever branch is active at that
 * moment.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "core/address.hpp"
#include "core/genesis.hpp"
#include "core/hex.hpp"
#include "core/network_profile.hpp"
#include "inspector/inspector_command.hpp"
#include "program/console_entry.hpp"
#include "storage/journal_format.hpp"
#include "storage/journal_writer.hpp"
#include "tests/support/chain_builder.hpp"
#include "tests/support/chain_files.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/temporary_directory.hpp"

namespace vorn::inspector {
namespace {

using test::failure_of;
using test::owner;

// Runs with the backend flag set to true, so a command gets past the ML-DSA-65 check. A wrong exit
// code is only recorded, and the text is still returned for the caller to compare.
std::string run(const std::vector<std::string>& arguments) {
    std::ostringstream out;
    EXPECT_EQ(run_inspector(arguments, out, true), kExitSuccess);
    return out.str();
}

// The word carries the build's own network name, so the tests hold for whichever network the build
// was made for.
std::string verify_word() {
    return "verify-" + std::string(kProfile.name);
}

// A journal with no records after its header stands for the genesis block alone: height 0, no
// transactions and an empty UTXO set.
TEST(InspectorChain, HeaderOnlyJournal) {
    test::TemporaryDirectory dir;
    std::string chain = dir.file("chain");
    test::write_file(chain, journal_header(kProfile.network));
    EXPECT_EQ(run({verify_word(), chain}), "Verified height=0 UTXOs=0\n");
    std::string genesis = to_hex(block_id(genesis_block(kProfile.network).header));
    std::string target = to_hex(pow_limit(kProfile.network));
    const Header& header = genesis_block(kProfile.network).header;
    std::string line =
        "height=0 hash=" + genesis + " timestamp=" + std::to_string(header.timestamp) +
        " nonce=" + std::to_string(header.nonce) + " target=" + target + " transactions=0\n";
    EXPECT_EQ(run({"block", chain, "0"}), line);
    // Leading zeros are accepted: the text is read as a decimal number, so "000" is height 0 as
    // well.
    EXPECT_EQ(run({"block", chain, "000"}), line);

    // "1" is well formed but lies above the tip at height 0; the others are not plain decimal
    // digits or do not fit. The last is 2^64, which would wrap to the valid height 0 if overflow
    // went unnoticed.
    for (std::string height : {"1", "+0", " 0", "0 ", "", "-0", "0x0", "18446744073709551616"}) {
        std::ostringstream out;
        EXPECT_EQ(failure_of([&] {
                      run_inspector({"block", chain, height}, out, true);
                  }),
                  "invalid explorer height")
            << height;
        // The height is refused before anything is printed, so no partial report reaches the
        // output.
        EXPECT_EQ(out.str(), "");
    }
    // The chain is opened first: a bad file wins over a bad height.
    std::ostringstream out;
    EXPECT_EQ(failure_of([&] {
                  run_inspector({"block", dir.file("none"), "x"}, out, true);
              }),
              "snapshot open");
}

TEST(InspectorChain, JournalOfAnotherNetwork) {
    test::TemporaryDirectory dir;
    std::string chain = dir.file("chain");
    // Any network but the build's own will do: a local build writes a mainnet header, every other
    // build a local one.
    NetworkId other = kProfile.network == kMainnet ? kLocalNet : kMainnet;
    test::write_file(chain, journal_header(other));
    std::ostringstream out;
    EXPECT_EQ(failure_of([&] {
                  run_inspector({verify_word(), chain}, out, true);
              }),
              "journal network/genesis header");
    EXPECT_EQ(failure_of([&] {
                  run_inspector({"block", chain, "0"}, out, true);
              }),
              "journal network/genesis header");
}

// Chains with real blocks need the development network's trivial proof of work.
TEST(InspectorChain, FollowsTheActiveChainAfterAReorganisation) {
    if (kProfile.network != kLocalNet) GTEST_SKIP() << "needs the local network build";
    test::TemporaryDirectory dir;
    std::string chain = dir.file("chain");
    test::TestKey alice;
    test::ChainBuilder builder;
    Block funding = builder.add_block({.owner = alice.id});
    // The funding block is at height 1, so 110 more blocks put the fork point at 111 and both
    // rival blocks at height 112.
    Block fork = builder.extend(110, owner(1));
    Hash512 fork_id = block_id(fork.header);
    // Differing amounts and owners let the later report show that the outputs keep their order.
    Transaction spend = test::make_spend(kLocalNet, {test::coinbase_output(funding, alice)},
                                         {TxOutput{1'000, owner(7)}, TxOutput{2'000, owner(8)}});
    Block old_branch = builder.add_block({.owner = owner(2), .transactions = {spend}});
    persist_journal(builder.state(), chain);

    // The new branch overtakes by one block; its block at the same height pays owner 3.
    Block replaced = builder.add_block({.parent = fork_id, .owner = owner(3)});
    // At height 112 the new block only draws level with the old branch; this one, at 113, makes
    // its branch the longer and moves the tip.
    Block last = builder.extend(1, owner(4), block_id(replaced.header));
    ASSERT_EQ(builder.tip(), block_id(last.header));
    persist_journal(builder.state(), chain);

    // The expected count comes from the builder's active set, so coins that exist only on the
    // losing branch must not be counted.
    EXPECT_EQ(
        run({verify_word(), chain}),
        "Verified height=113 UTXOs=" + std::to_string(builder.state().active_set().size()) + "\n");
    std::string report = run({"block", chain, "112"});
    EXPECT_EQ(report.find("hash=" + to_hex(block_id(old_branch.header))), std::string::npos);
    std::string expected = "height=112 hash=" + to_hex(block_id(replaced.header)) +
                           " timestamp=" + std::to_string(replaced.header.timestamp) +
                           " nonce=" + std::to_string(replaced.header.nonce) +
                           " target=" + to_hex(replaced.header.target) + " transactions=1\n" +
                           "tx=" + to_hex(transaction_id(replaced.transactions[0])) +
                           " inputs=0 coinbase_height=112\n" + "  value_atoms=5000000000 address=" +
                           encode_address(owner(3), kLocalNet) + "\n";
    EXPECT_EQ(report, expected);

    // Back on the old branch's side: its spend shows once the branch wins again.
    builder.extend(3, owner(5), block_id(old_branch.header));
    // Three blocks on top of the old block at 112 reach height 115, past the rival tip at 113, so
    // the old branch is active again.
    persist_journal(builder.state(), chain);
    std::string spend_report = run({"block", chain, "112"});
    // Two transactions are the coinbase and the spend; a transaction that is not a coinbase is
    // reported with coinbase_height=0.
    EXPECT_NE(spend_report.find("transactions=2\n"), std::string::npos);
    EXPECT_NE(
        spend_report.find("tx=" + to_hex(transaction_id(spend)) +
                          " inputs=1 coinbase_height=0\n  value_atoms=1000 address=" +
                          encode_address(owner(7), kLocalNet) + "\n  value_atoms=2000 address=" +
                          encode_address(owner(8), kLocalNet) + "\n"),
        std::string::npos);
}

}  // namespace
}  // namespace vorn::inspector
