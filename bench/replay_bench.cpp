// Replaying a journal full of signed payments, as every node start, chain verification and
// wallet query does: once with a single worker and once with a worker per logical
// processor, alternately in the same run so that both see the same machine load. Also how
// much of the single-worker replay is spent outside signature verification.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/signed_chain.hpp"
#include "core/chain_state.hpp"
#include "core/signature_check.hpp"
#include "parallel/worker_pool.hpp"
#include "storage/journal_loader.hpp"

namespace vorn {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Adds up the time spent verifying signatures.
class TimedChecker final : public SignatureChecker {
public:
    explicit TimedChecker(SignatureChecker& inner) : inner_(inner) {}
    bool verify_all(std::span<const SignatureJob> jobs) override {
        const Clock::time_point start = Clock::now();
        const bool valid = inner_.verify_all(jobs);
        seconds += seconds_since(start);
        return valid;
    }
    double seconds = 0;

private:
    SignatureChecker& inner_;
};

double replay(const std::string& path, SignatureChecker& signatures) {
    const Clock::time_point start = Clock::now();
    ChainState loaded = load_journal(path, kLocalNet, signatures);
    benchmark::DoNotOptimize(loaded.tip);
    return seconds_since(start);
}

void BM_ReplaySignedJournal(benchmark::State& state) {
    static const bench::SignedChain chain = bench::make_signed_chain(25, 40);
    const bench::TemporaryJournal journal(chain);
    if (journal.path().empty()) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string& path = journal.path();

    WorkerPool one(1);
    WorkerPool all(pool_workers());
    TimedChecker timed_one(one);
    double one_seconds = 0;
    double all_seconds = 0;
    bool one_first = true;
    for (auto _ : state) {
        if (one_first) {
            one_seconds += replay(path, timed_one);
            all_seconds += replay(path, all);
        } else {
            all_seconds += replay(path, all);
            one_seconds += replay(path, timed_one);
        }
        one_first = !one_first;
        state.SetIterationTime(0);
    }
    const double inputs = double(chain.inputs) * double(state.iterations());
    state.counters["workers"] = double(all.workers());
    state.counters["inputs_per_second_1_worker"] = inputs / one_seconds;
    state.counters["inputs_per_second_all_workers"] = inputs / all_seconds;
    state.counters["speedup"] = one_seconds / all_seconds;
    state.counters["outside_signatures_share"] = (one_seconds - timed_one.seconds) / one_seconds;
    state.counters["inputs"] = double(chain.inputs);
    state.SetLabel(signature_engine_name());
}
BENCHMARK(BM_ReplaySignedJournal)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorn
