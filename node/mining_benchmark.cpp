/*
 * Times a MiningJob on a header that cannot be solved, so that attempts over elapsed time give the
 * machine's speed. The text arguments are parsed and checked first, then an untimed job and a
 * timed one run in turn with the same worker count, and the totals come out as one JSON line. No
 * node or chain takes part.
 */
#include "node/mining_benchmark.hpp"

#include <chrono>
#include <limits>
#include <optional>
#include <thread>

#include "core/decimal_text.hpp"
#include "core/errors.hpp"
#include "core/network.hpp"
#include "node/miner.hpp"
#include "node/mining_job.hpp"

namespace vorn {

namespace {

constexpr std::uint32_t kMinBenchmarkSeconds = 2;
constexpr std::uint32_t kMaxBenchmarkSeconds = 120;

// A job ends at its first find, so a target that could be met would leave the workers idle for the
// rest of the timed sleep.
Header unreachable_header() {
    Header header;
    header.version = 1;
    header.network = kMainnet;
    header.target.back() = 1;
    return header;
}

// A worker's exception stays inside the job until asked for; unchecked, a run whose workers had
// died would pass for a slow machine.
void raise_failure(MiningJob& job) {
    MiningJob::Result result = job.result();
    if (result.failure) std::rethrow_exception(result.failure);
}

}  // namespace

BenchmarkResult run_benchmark(std::string_view mode, std::uint32_t seconds) {
    require(seconds >= kMinBenchmarkSeconds && seconds <= kMaxBenchmarkSeconds,
            "benchmark seconds must be 2..120");
    const std::uint32_t workers =
        mining_threads_for_mode(mining_mode_from_text(mode), hardware_concurrency());
    const Header header = unreachable_header();
    {
        // Brings the processors up to speed and the code into cache before the timed run.
        MiningJob warm_up(header, workers);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        warm_up.stop();
        raise_failure(warm_up);
    }
    // The clock starts before the threads do and is read again after stop() has joined them, so
    // every counted attempt falls inside the measured time.
    const auto start = std::chrono::steady_clock::now();
    MiningJob job(header, workers);
    std::this_thread::sleep_until(start + std::chrono::seconds(seconds));
    job.stop();
    raise_failure(job);
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    require(elapsed >= 1'000, "benchmark clock");
    return BenchmarkResult{job.take_attempts(), static_cast<std::uint64_t>(elapsed) / 1'000,
                           workers};
}

std::string benchmark_line(std::string_view mode, const BenchmarkResult& result) {
    return "{\"schema\":\"vorn-cpu-calibration-v1\",\"network\":\"none\",\"benchmark_only\":true,"
           "\"mode\":\"" +
           std::string(mode) + "\",\"threads\":" + std::to_string(result.workers) +
           ",\"hashes\":" + std::to_string(result.attempts) +
           ",\"elapsed_us\":" + std::to_string(result.elapsed_microseconds) + "}\n";
}

void run_benchmark_command(std::string_view seconds, std::string_view mode, std::ostream& out) {
    std::optional<std::uint64_t> parsed = parse_decimal_u64(seconds);
    // Without the upper bound, 4'294'967'298 would be cut to 2 by the cast and pass
    // run_benchmark's range check.
    require(parsed && *parsed <= std::numeric_limits<std::uint32_t>::max(), "benchmark duration");
    BenchmarkResult result = run_benchmark(mode, static_cast<std::uint32_t>(*parsed));
    out << benchmark_line(mode, result) << std::flush;
}

}  // namespace vorn
