#include "bench/signed_chain.hpp"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "core/chain_state.hpp"
#include "storage/journal_writer.hpp"
#include "tests/support/chain_builder.hpp"

namespace vorn::bench {

SignedChain make_signed_chain(std::size_t payment_blocks, std::size_t payments_per_block) {
    test::TestKey key;
    test::ChainBuilder builder;
    SignedChain result;
    Block funding = builder.add_block({.owner = key.id});
    builder.extend(100);

    std::size_t pieces = payment_blocks * payments_per_block;
    // The coinbase of 5,000,000,000 atoms is cut into as many pieces as there are payments.
    const std::uint64_t piece = std::min<std::uint64_t>(1'000'000, 4'000'000'000 / pieces);
    std::vector<TxOutput> split(pieces, TxOutput{piece, key.id});
    Transaction splitter =
        test::make_spend(kLocalNet, {test::coinbase_output(funding, key)}, split);
    Block split_block = builder.add_block({.transactions = {splitter}});
    Hash512 splitter_id = transaction_id(splitter);
    result.inputs = 1;

    std::uint32_t next = 0;
    for (std::size_t b = 0; b < payment_blocks; ++b) {
        std::vector<Transaction> payments;
        for (std::size_t t = 0; t < payments_per_block; ++t, ++next) {
            test::Spendable spent{Outpoint{splitter_id, next},
                                  Coin{piece, key.id, split_block.header.height, false}, &key};
            payments.push_back(
                test::make_spend(kLocalNet, {spent}, {TxOutput{piece - 1'000, key.id}}));
        }
        builder.add_block({.transactions = payments});
        result.inputs += payments.size();
    }
    for (const Hash512& id : builder.state().accepted) {
        const BlockIndexEntry& entry = builder.state().entry(id);
        result.blocks.push_back(Block{entry.header, *entry.body});
    }
    return result;
}

TemporaryJournal::TemporaryJournal(const SignedChain& chain) {
    std::string directory = std::filesystem::temp_directory_path() / "vorn-bench-XXXXXX";
    if (::mkdtemp(directory.data()) == nullptr) return;
    directory_ = directory;
    path_ = directory + "/chain";
    ChainState writer(kLocalNet, ChainLimits{});
    for (const Block& block : chain.blocks) accept_block(writer, block);
    persist_journal(writer, path_);
}

TemporaryJournal::~TemporaryJournal() {
    if (!directory_.empty()) std::filesystem::remove_all(directory_);
}

}  // namespace vorn::bench
