// What the state store adds to a sync: the 2,000 signed blocks of the catch-up benchmark
// accepted in the batches of 32 a serving peer sends, each batch made durable as the node
// does it (journal append, then the store's commit), alternately with and without the
// store in the same run. The commit is timed directly; the paired runs without it show
// whether it costs anything beyond its own calls (cache or disk contention).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "bench/signed_chain.hpp"
#include "core/chain_state.hpp"
#include "node/block_serving.hpp"
#include "parallel/worker_pool.hpp"
#include "storage/journal_writer.hpp"
#include "storage/state_store.hpp"

namespace vorn {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct SyncTimes {
    double accept = 0;
    double journal = 0;
    double store = 0;
    double total() const { return accept + journal + store; }
};

SyncTimes sync(const bench::SignedChain& chain, const std::string& path, bool with_store,
               SignatureChecker& signatures) {
    std::filesystem::remove(path);
    std::filesystem::remove(state_store_path(path));
    ChainState state(kLocalNet, ChainLimits{});
    std::optional<StateStore> store;
    if (with_store) {
        std::string note;
        store = StateStore::open_for_writing(path, note);
    }
    // A fresh node writes its genesis journal and store before it asks for blocks.
    persist_journal(state, path);
    if (store) store->commit(state);

    SyncTimes times;
    for (std::size_t first = 0; first < chain.blocks.size(); first += kMaxBatchBlocks) {
        const std::size_t end = std::min(chain.blocks.size(), first + kMaxBatchBlocks);
        Clock::time_point start = Clock::now();
        for (std::size_t i = first; i < end; ++i) accept_block(state, chain.blocks[i], signatures);
        times.accept += seconds_since(start);
        start = Clock::now();
        persist_journal(state, path);
        times.journal += seconds_since(start);
        if (store) {
            start = Clock::now();
            store->commit(state);
            times.store += seconds_since(start);
        }
    }
    benchmark::DoNotOptimize(state.tip);
    return times;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void BM_StoreCommitDuringSync(benchmark::State& state) {
    // The shape of the catch-up benchmark's journal: 102 + 1,898 blocks.
    static const bench::SignedChain chain = bench::make_signed_chain(1898, 4);
    std::string directory = std::filesystem::temp_directory_path() / "vorn-bench-XXXXXX";
    if (::mkdtemp(directory.data()) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string path = directory + "/chain";
    WorkerPool signatures(pool_workers());

    std::vector<double> store, with_total, without_total;
    bool store_first = true;
    for (auto _ : state) {
        for (bool with_store : {store_first, !store_first}) {
            const SyncTimes times = sync(chain, path, with_store, signatures);
            if (with_store) {
                store.push_back(times.store);
                with_total.push_back(times.total());
            } else {
                without_total.push_back(times.total());
            }
        }
        store_first = !store_first;
        state.SetIterationTime(store.back());
    }
    std::filesystem::remove_all(directory);

    const double blocks = double(chain.blocks.size());
    state.counters["blocks"] = blocks;
    state.counters["store_commit_seconds"] = median(store);
    state.counters["store_commit_ms_per_block"] = 1000 * median(store) / blocks;
    state.counters["sync_seconds_with_store"] = median(with_total);
    state.counters["sync_seconds_without_store"] = median(without_total);
    state.counters["store_share_of_sync"] = median(store) / median(with_total);
}
BENCHMARK(BM_StoreCommitDuringSync)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorn
