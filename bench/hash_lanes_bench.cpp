// SHA3-512 of many transaction-sized messages: OpenSSL one at a time against the Keccak
// lanes of each path, all in one run. Bytes a second count message bytes.
#include <benchmark/benchmark.h>

#include <random>

#include "core/digest.hpp"
#include "core/hash_lanes.hpp"

namespace vorn {
namespace {

// About a one-input payment's encoding with its key and signature; a spread of lengths, as
// a block's transactions have.
std::vector<Bytes> transaction_sized_messages() {
    std::mt19937_64 random(7);
    std::vector<Bytes> messages(64);
    for (Bytes& message : messages) {
        message.resize(5'200 + random() % 400);
        for (std::uint8_t& byte : message) byte = static_cast<std::uint8_t>(random());
    }
    return messages;
}

std::int64_t total_bytes(const std::vector<Bytes>& messages) {
    std::int64_t bytes = 0;
    for (const Bytes& message : messages) bytes += std::int64_t(message.size());
    return bytes;
}

void BM_Sha3_512OneAtATime(benchmark::State& state) {
    const std::vector<Bytes> messages = transaction_sized_messages();
    for (auto _ : state) {
        for (const Bytes& message : messages) benchmark::DoNotOptimize(sha3_512(message));
    }
    state.SetBytesProcessed(state.iterations() * total_bytes(messages));
    state.SetLabel("OpenSSL");
}
BENCHMARK(BM_Sha3_512OneAtATime);

void BM_Sha3_512Lanes(benchmark::State& state) {
    const auto path = static_cast<KeccakPath>(state.range(0));
    if (!keccak_path_available(path)) {
        state.SkipWithError("path not available on this processor");
        return;
    }
    const std::vector<Bytes> messages = transaction_sized_messages();
    std::vector<Hash512> digests(messages.size());
    std::vector<Sha3Job> jobs;
    for (std::size_t i = 0; i < messages.size(); ++i) jobs.push_back({messages[i], digests[i]});
    for (auto _ : state) {
        sha3_lanes(jobs, path);
        benchmark::DoNotOptimize(digests.data());
    }
    state.SetBytesProcessed(state.iterations() * total_bytes(messages));
    state.SetLabel(path == KeccakPath::avx512 ? "avx512"
                   : path == KeccakPath::avx2 ? "avx2"
                                              : "scalar");
}
BENCHMARK(BM_Sha3_512Lanes)
    ->Arg(int(KeccakPath::scalar))
    ->Arg(int(KeccakPath::avx2))
    ->Arg(int(KeccakPath::avx512));

}  // namespace
}  // namespace vorn
