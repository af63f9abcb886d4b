// Block acceptance on a chain full of signed transactions, so that what acceptance costs
// beyond signature checking shows next to the cost of verification alone.
#include <benchmark/benchmark.h>

#include "bench/signed_chain.hpp"
#include "core/chain_state.hpp"

namespace vorn {
namespace {

void BM_AcceptSignedChain(benchmark::State& state) {
    static const bench::SignedChain chain = bench::make_signed_chain(10, 40);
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
