// Loading a journal of a few hundred blocks of signed payments: the node's start-up cost.
// The resident body bytes after loading show that block data is not kept in memory.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench/signed_chain.hpp"
#include "core/chain_state.hpp"
#include "storage/journal_loader.hpp"

namespace vorn {
namespace {

void BM_LoadSignedJournal(benchmark::State& state) {
    static const bench::SignedChain chain = bench::make_signed_chain(200, 5);
    const bench::TemporaryJournal journal(chain);
    if (journal.path().empty()) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string& path = journal.path();

    std::uint64_t resident = 0;
    for (auto _ : state) {
        ChainState loaded = load_journal(path, kLocalNet);
        resident = loaded.used_body_bytes;
        benchmark::DoNotOptimize(loaded.tip);
    }
    state.counters["blocks_per_second"] = benchmark::Counter(
        double(chain.blocks.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["inputs_per_second"] = benchmark::Counter(
        double(chain.inputs) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["journal_bytes"] = double(std::filesystem::file_size(path));
    state.counters["resident_body_bytes_after_load"] = double(resident);
}
BENCHMARK(BM_LoadSignedJournal)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorn
