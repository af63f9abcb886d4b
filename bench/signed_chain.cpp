/*
 * Builds a local chain of signed payments and can write it out as a temporary journal. Coinbases
 * paid to the first key are matured, split into equal pieces, and each piece is then spent by one
 * payment. Pieces carry one running number through both the splitting and the paying stage, and
 * that number alone decides a piece's owner, its splitter and its output index, so the two stages
 * must count alike.
 */
#include "bench/signed_chain.hpp"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "core/encoding_limits.hpp"
#include "core/pow.hpp"
#include "storage/journal_writer.hpp"

namespace vorn::bench {

namespace {
constexpr std::uint64_t kTargetSpacing = kTargetTimespan / kRetargetInterval;
}  // namespace

KeyId watched_owner() {
    return test::owner(0x57);
}

std::size_t build_signed_chain(test::ChainBuilder& builder, std::size_t payment_blocks,
                               std::size_t payments_per_block, std::size_t wallets,
                               const std::function<void(const Block&)>& on_block,
                               std::size_t split_block_outputs) {
    // At least one key exists even for zero wallets, because the first key also receives the
    // coinbases that get split.
    const std::vector<test::TestKey> owners(std::max<std::size_t>(1, wallets));
    const test::TestKey& key = owners[0];
    auto owner_of = [&](std::size_t piece) -> const test::TestKey& {
        return owners[piece % owners.size()];
    };
    auto add = [&](test::ChainBuilder::BlockPlan plan) {
        // At the target spacing the difficulty stays where genesis puts it; at the builder's
        // minute it rises fourfold every retarget, beyond reach after some ten thousand blocks.
        plan.timestamp = builder.state().tip_entry().header.timestamp + kTargetSpacing;
        Block block = builder.add_block(plan);
        on_block(block);
        // The block is returned by value, so it stays usable even if on_block made the state drop
        // its stored bodies.
        return block;
    };

    const std::size_t pieces = payment_blocks * payments_per_block;
    // Each coinbase of 5,000,000,000 atoms is cut into at most 10,000 equal pieces (the most
    // outputs a transaction may have), or fewer where split blocks are to be smaller.
    const std::size_t per_splitter = std::max<std::size_t>(
        1, std::min({pieces, kMaxTransactionOutputs, split_block_outputs}));
    // Rounds up so that a remainder gets its own coinbase: 12,000 pieces at 10,000 each need two
    // splitters, the second with 2,000 outputs.
    const std::size_t splitters = std::max<std::size_t>(1, (pieces + per_splitter - 1) / per_splitter);
    std::vector<Block> fundings;
    for (std::size_t s = 0; s < splitters; ++s) fundings.push_back(add({.owner = key.id}));
    // These blocks follow the last funding block, so even the youngest coinbase is 101 blocks
    // below the first split block.
    for (int i = 0; i < 100; ++i) add({});

    // With 400 pieces each is worth the full 1,000,000 atoms; with 10,000 it is 400,000. A
    // splitter thus pays out at most 4,000,000,000 atoms, within its coinbase, and a piece still
    // covers the 1,000 atoms its payment leaves over.
    const std::uint64_t piece = std::min<std::uint64_t>(1'000'000, 4'000'000'000 / per_splitter);
    // A splitter's 10,000 outputs take some 720 kB: a block holds five of them.
    const std::size_t splitters_per_block =
        std::clamp<std::size_t>(split_block_outputs / per_splitter, 1, kMaxSplittersPerBlock);
    std::vector<Hash512> splitter_ids;
    std::vector<std::uint64_t> splitter_heights;
    for (std::size_t first = 0; first < splitters; first += splitters_per_block) {
        std::vector<Transaction> split;
        for (std::size_t s = first; s < std::min(splitters, first + splitters_per_block); ++s) {
            const std::size_t count = std::min(per_splitter, pieces - s * per_splitter);
            std::vector<TxOutput> outputs;
            for (std::size_t p = 0; p < count; ++p) {
                outputs.push_back(TxOutput{piece, owner_of(s * per_splitter + p).id});
            }
            split.push_back(
                test::make_spend(kLocalNet, {test::coinbase_output(fundings[s], key)}, outputs));
            splitter_ids.push_back(transaction_id(split.back()));
        }
        // Only the first split block pays the watched owner, whose balance stays one coin.
        const Block split_block =
            add({.owner = first == 0 ? watched_owner() : KeyId{}, .transactions = split});
        // Resizing fills only the new entries, so earlier splitters keep their heights. With seven
        // splitters at five a block, entries 0 to 4 get the first split block's height and 5 and 6
        // the second's.
        splitter_heights.resize(splitter_ids.size(), split_block.header.height);
    }
    // Each splitter spends one coinbase and so counts as one signed input.
    std::size_t inputs = splitters;

    std::size_t next = 0;
    for (std::size_t b = 0; b < payment_blocks; ++b) {
        std::vector<Transaction> payments;
        for (std::size_t t = 0; t < payments_per_block; ++t, ++next) {
            const test::TestKey& owner = owner_of(next);
            // With 10,000 pieces per splitter, piece 12,345 is output 2,345 of splitter 1. The
            // coin repeats that output's value, owner and height because the signed message is
            // computed from the coin as well as the transaction.
            test::Spendable spent{
                Outpoint{splitter_ids[next / per_splitter], std::uint32_t(next % per_splitter)},
                Coin{piece, owner.id, splitter_heights[next / per_splitter], false}, &owner};
            payments.push_back(
                test::make_spend(kLocalNet, {spent}, {TxOutput{piece - 1'000, owner.id}}));
        }
        inputs += payments.size();
        add({.transactions = std::move(payments)});
    }
    return inputs;
}

SignedChain make_signed_chain(std::size_t payment_blocks, std::size_t payments_per_block,
                              std::size_t wallets) {
    test::ChainBuilder builder;
    SignedChain result;
    // The callback copies blocks without persisting the state, so the builder keeps its own bodies
    // too while the chain grows.
    result.inputs = build_signed_chain(builder, payment_blocks, payments_per_block, wallets,
                                       [&](const Block& block) { result.blocks.push_back(block); });
    return result;
}

TemporaryJournal::TemporaryJournal(const SignedChain& chain) {
    std::string directory = std::filesystem::temp_directory_path() / "vorn-bench-XXXXXX";
    // mkdtemp replaces the X's inside the string itself. The members are set only once it
    // succeeds, so after a failure path() stays empty and the destructor removes nothing.
    if (::mkdtemp(directory.data()) == nullptr) return;
    directory_ = directory;
    path_ = directory + "/chain";
    // A fresh state accepts the blocks again from genesis, so they must come in their original
    // order.
    ChainState writer(kLocalNet, ChainLimits{});
    for (const Block& block : chain.blocks) accept_block(writer, block);
    persist_journal(writer, path_);
}

TemporaryJournal::~TemporaryJournal() {
    if (!directory_.empty()) std::filesystem::remove_all(directory_);
}

}  // namespace vorn::bench
