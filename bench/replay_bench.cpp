// Replaying a journal full of signed payments, as every node start, chain verification and
// wallet query does: with our verifier on a single worker and on a worker per logical
// processor, and with OpenSSL's on a single worker, alternately in the same run so that all
// see the same machine load. Two journals of 4,000 one-input payments: one whose inputs
// come from 4,000 different keys, which no cache of prepared keys can help, and one whose
// inputs share four keys. Also how much of the single-worker replay is spent outside
// signature verification, and outside both it and the blocks' preparation (decoding and
// hashing every transaction id, key id, body and frame checksum, which the replay does on
// the workers' side tasks). With one worker the frame checksum's task also reads the frame,
// which is neither: reading the file is timed apart and counted outside.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <span>

#include "bench/signed_chain.hpp"
#include "core/chain_state.hpp"
#include "core/signature_check.hpp"
#include "parallel/worker_pool.hpp"
#include "platform/files.hpp"
#include "storage/journal_loader.hpp"
#include "storage/piecewise_read.hpp"

namespace vorn {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Adds up the time spent verifying signatures and preparing blocks.
class TimedChecker final : public SignatureChecker {
public:
    explicit TimedChecker(SignatureChecker& inner) : inner_(inner) {}
    bool verify_all(std::span<const SignatureJob> jobs) override {
        const Clock::time_point start = Clock::now();
        const bool valid = inner_.verify_all(jobs);
        verifying += seconds_since(start);
        return valid;
    }
    void run_each(std::size_t count, const std::function<void(std::size_t)>& task) override {
        const Clock::time_point start = Clock::now();
        inner_.run_each(count, task);
        preparing += seconds_since(start);
    }
    // With one worker the frame's check and the preparation of blocks ahead run here.
    std::shared_ptr<SideTask> start_each_beside(std::size_t count,
                                                std::function<void(std::size_t)> task) override {
        const Clock::time_point start = Clock::now();
        std::shared_ptr<SideTask> side = inner_.start_each_beside(count, std::move(task));
        preparing += seconds_since(start);
        return side;
    }
    double verifying = 0;
    double preparing = 0;

private:
    SignatureChecker& inner_;
};

// Reads the whole file as the replay does, a piece at a time into fresh memory.
double read_seconds(const std::string& path) {
    const Clock::time_point start = Clock::now();
    const platform::File file = platform::open_for_reading(platform::native_path(path));
    const std::uint64_t size = file.size().value_or(0);
    const std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size]);
    PiecewiseRead pieces(file, 0, std::span(bytes.get(), size));
    if (!pieces.ensure_all()) return 0;
    benchmark::DoNotOptimize(bytes.get());
    return seconds_since(start);
}

double replay(const std::string& path, SignatureChecker& signatures) {
    const Clock::time_point start = Clock::now();
    ChainState loaded = load_journal(path, kLocalNet, signatures);
    benchmark::DoNotOptimize(loaded.tip);
    return seconds_since(start);
}

// 100 blocks of 40 payments, the pieces spread over `wallets` keys.
constexpr std::size_t kPaymentBlocks = 100;
constexpr std::size_t kPaymentsPerBlock = 40;

void replay_benchmark(benchmark::State& state, const bench::SignedChain& chain) {
    const bench::TemporaryJournal journal(chain);
    if (journal.path().empty()) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string& path = journal.path();
    const std::string engine = signature_engine_name();

    WorkerPool one(1);
    WorkerPool all(pool_workers());
    TimedChecker timed_one(one);
    double one_seconds = 0;
    double all_seconds = 0;
    double openssl_seconds = 0;
    double reading = 0;
    std::size_t turn = 0;
    for (auto _ : state) {
        // Each order in turn, so that no configuration always follows the same one.
        for (std::size_t k = 0; k < 3; ++k) {
            switch ((turn + k) % 3) {
                case 0:
                    one_seconds += replay(path, timed_one);
                    break;
                case 1:
                    all_seconds += replay(path, all);
                    break;
                case 2:
                    set_signature_engine(SignatureEngine::openssl);
                    openssl_seconds += replay(path, one);
                    set_signature_engine(SignatureEngine::own);
                    break;
            }
        }
        reading += read_seconds(path);
        ++turn;
        state.SetIterationTime(0);
    }
    const double inputs = double(chain.inputs) * double(state.iterations());
    state.counters["workers"] = double(all.workers());
    state.counters["inputs_per_second_1_worker"] = inputs / one_seconds;
    state.counters["inputs_per_second_all_workers"] = inputs / all_seconds;
    state.counters["inputs_per_second_1_worker_openssl"] = inputs / openssl_seconds;
    state.counters["speedup"] = one_seconds / all_seconds;
    state.counters["outside_signatures_share"] = (one_seconds - timed_one.verifying) / one_seconds;
    state.counters["outside_signatures_and_preparation_share"] =
        (one_seconds - timed_one.verifying - timed_one.preparing + reading) / one_seconds;
    state.counters["inputs"] = double(chain.inputs);
    state.SetLabel(engine);
}

void BM_ReplayManyKeys(benchmark::State& state) {
    static const bench::SignedChain chain = bench::make_signed_chain(
        kPaymentBlocks, kPaymentsPerBlock, kPaymentBlocks * kPaymentsPerBlock);
    replay_benchmark(state, chain);
}
BENCHMARK(BM_ReplayManyKeys)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

void BM_ReplayFewKeys(benchmark::State& state) {
    static const bench::SignedChain chain =
        bench::make_signed_chain(kPaymentBlocks, kPaymentsPerBlock, 4);
    replay_benchmark(state, chain);
}
BENCHMARK(BM_ReplayFewKeys)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorn
