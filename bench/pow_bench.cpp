// The mining inner loop: attempts per second of one worker with the plain proof-of-work
// test, with OpenSSL continued from an absorbed prefix, and with our own Keccak-f[1600] one
// nonce at a time and several side by side, and each rate against the plain one. Before it
// measures, every engine is checked against check_proof_of_work on a large random sample.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>

#include "bench/openssl_prefix_search.hpp"
#include "core/genesis.hpp"
#include "core/network.hpp"
#include "core/pow_search.hpp"

namespace vorn {
namespace {

constexpr PowEngine kEngines[] = {PowEngine::keccak_scalar, PowEngine::keccak_avx2,
                                  PowEngine::keccak_avx512};

// A header no nonce meets, so every engine tries every nonce it is given.
Header unreachable_header() {
    Header header = genesis_block(kMainnet).header;
    header.target.fill(0);
    header.target.back() = 1;
    return header;
}

// Agreement on many random headers whose targets about half of all hashes meet.
template <typename MakeSearcher>
bool searcher_agrees(MakeSearcher make_searcher, std::uint64_t seed, int headers) {
    std::mt19937_64 random(seed);
    for (int round = 0; round < headers; ++round) {
        Header header;
        header.network = kLocalNet;
        header.height = random();
        for (std::uint8_t& byte : header.prev) byte = static_cast<std::uint8_t>(random());
        for (std::uint8_t& byte : header.target) byte = static_cast<std::uint8_t>(random());
        header.target[0] &= 0x7F;
        header.timestamp = random();
        auto searcher = make_searcher(header);
        std::uint64_t first = random();
        std::optional<std::uint64_t> expected;
        for (std::size_t i = 0; i < searcher.width() && !expected; ++i) {
            header.nonce = first + i;
            if (check_proof_of_work(header)) expected = header.nonce;
        }
        if (searcher.search(first, searcher.width()) != expected) return false;
    }
    return true;
}

template <typename Attempts>
double attempts_per_second(Attempts attempts_in_one_call, std::uint64_t calls) {
    auto start = std::chrono::steady_clock::now();
    std::uint64_t attempts = 0;
    for (std::uint64_t i = 0; i < calls; ++i) attempts += attempts_in_one_call(i);
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<double>(attempts) / elapsed.count();
}

// Attempts per second of a searcher over `attempts` nonces, a batch of its width a call.
template <typename Searcher>
double search_rate(Searcher& searcher, std::uint64_t attempts) {
    const std::size_t width = searcher.width();
    return attempts_per_second(
        [&](std::uint64_t i) {
            benchmark::DoNotOptimize(searcher.search(i * width, width));
            return width;
        },
        attempts / width);
}

void BM_PowSearchEngines(benchmark::State& state) {
    if (!searcher_agrees([](const Header& h) { return OpenSslPrefixSearcher(h); }, 98, 20'000)) {
        state.SkipWithError("openssl-prefix disagrees");
        return;
    }
    for (PowEngine engine : kEngines) {
        if (pow_engine_available(engine) &&
            !searcher_agrees([engine](const Header& h) { return PowSearcher(h, engine); },
                             static_cast<std::uint64_t>(engine) + 99, 20'000)) {
            state.SkipWithError((std::string(pow_engine_name(engine)) + " disagrees").c_str());
            return;
        }
    }
    constexpr std::uint64_t kAttempts = 400'000;
    for (auto _ : state) {
        Header header = unreachable_header();
        double plain = attempts_per_second(
            [&](std::uint64_t i) {
                header.nonce = i;
                benchmark::DoNotOptimize(check_proof_of_work(header));
                return 1;
            },
            kAttempts);
        state.counters["plain_hps"] = plain;
        OpenSslPrefixSearcher openssl(header);
        const double openssl_rate = search_rate(openssl, kAttempts);
        state.counters["openssl-prefix_hps"] = openssl_rate;
        state.counters["openssl-prefix_ratio"] = openssl_rate / plain;
        for (PowEngine engine : kEngines) {
            if (!pow_engine_available(engine)) continue;
            PowSearcher searcher(header, engine);
            const double rate = search_rate(searcher, kAttempts);
            std::string name(pow_engine_name(engine));
            state.counters[name + "_hps"] = rate;
            state.counters[name + "_ratio"] = rate / plain;
        }
    }
}
BENCHMARK(BM_PowSearchEngines)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorn
