// Block acceptance on a chain full of signed transactions, so that what acceptance costs
// beyond signature checking shows next to the cost of verification alone.
#include <benchmark/benchmark.h>

#include "tests/support/chain_builder.hpp"

namespace vorn {
namespace {

constexpr std::size_t kBlocks = 10;
constexpr std::size_t kTransactionsPerBlock = 40;

struct SignedChain {
    std::vector<Block> blocks;
    std::size_t inputs = 0;
};

// 101 blocks to mature one coinbase, a block splitting it into one output per later
// transaction, then kBlocks blocks of one-input payments.
const SignedChain& signed_chain() {
    static const SignedChain chain = [] {
        test::TestKey key;
        test::ChainBuilder builder;
        SignedChain result;
        Block funding = builder.add_block({.owner = key.id});
        builder.extend(100);

        std::size_t pieces = kBlocks * kTransactionsPerBlock;
        std::vector<TxOutput> split(pieces, TxOutput{1'000'000, key.id});
        Transaction splitter =
            test::make_spend(kLocalNet, {test::coinbase_output(funding, key)}, split);
        builder.add_block({.transactions = {splitter}});
        Hash512 splitter_id = transaction_id(splitter);

        std::uint32_t next = 0;
        for (std::size_t b = 0; b < kBlocks; ++b) {
            std::vector<Transaction> payments;
            for (std::size_t t = 0; t < kTransactionsPerBlock; ++t, ++next) {
                test::Spendable piece{Outpoint{splitter_id, next},
                                      Coin{1'000'000, key.id, 102, false}, &key};
                payments.push_back(
                    test::make_spend(kLocalNet, {piece}, {TxOutput{999'000, key.id}}));
            }
            builder.add_block({.transactions = payments});
            result.inputs += payments.size();
        }
        result.inputs += 1;  // the splitter
        for (const Hash512& id : builder.state().accepted) {
            const BlockIndexEntry& entry = builder.state().entry(id);
            result.blocks.push_back(Block{entry.header, *entry.body});
        }
        return result;
    }();
    return chain;
}

void BM_AcceptSignedChain(benchmark::State& state) {
    const SignedChain& chain = signed_chain();
    for (auto _ : state) {
        ChainState chain_state(kLocalNet, ChainLimits{});
        for (const Block& block : chain.blocks) accept_block(chain_state, block);
        benchmark::DoNotOptimize(chain_state.tip);
    }
    state.counters["inputs_per_second"] = benchmark::Counter(
        double(chain.inputs) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["blocks_per_second"] = benchmark::Counter(
        double(chain.blocks.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AcceptSignedChain)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorn
