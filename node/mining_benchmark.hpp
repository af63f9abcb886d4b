#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace vorn {

struct BenchmarkResult {
    std::uint64_t attempts = 0;
    std::uint64_t elapsed_microseconds = 0;
    std::uint32_t workers = 0;
};

// Measures this machine's mining speed in `mode`: a job's workers search a header whose
// target (the number 1) no hash meets, for one second of warm-up and then `seconds` timed
// ones. Fails with "benchmark seconds must be 2..120" or the mode's own message first.
BenchmarkResult run_benchmark(std::string_view mode, std::uint32_t seconds);

// The one line the benchmark command prints, line end included.
std::string benchmark_line(std::string_view mode, const BenchmarkResult& result);

// `benchmark --seconds N --mining-mode MODE`: N must be an unsigned 32-bit decimal number
// ("benchmark duration"); prints the benchmark's line.
void run_benchmark_command(std::string_view seconds, std::string_view mode, std::ostream& out);

}  // namespace vorn
