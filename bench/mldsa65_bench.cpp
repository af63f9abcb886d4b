// Verifications per second per core by engine: OpenSSL's, ours with the key prepared on
// every call (no cache), and ours with the key prepared once (a warm key cache); and our
// transforms alone on each path.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "core/mldsa.hpp"
#include "core/mldsa65_verify.hpp"
#include "tests/support/mldsa_test_key.hpp"

namespace vorn {
namespace {

struct Signed {
    test::MlDsaTestKey key;
    Bytes message = Bytes(250, 7);
    Bytes signature = key.sign(message);
};

const Signed& signed_message() {
    static const Signed instance;
    return instance;
}

template <typename Verify>
void run(benchmark::State& state, Verify verify) {
    const Signed& s = signed_message();
    for (auto _ : state) {
        const bool valid = verify(s);
        if (!valid) state.SkipWithError("signature did not verify");
        benchmark::DoNotOptimize(valid);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MlDsa65VerifyOpenSsl(benchmark::State& state) {
    run(state,
        [](const Signed& s) { return mldsa_verify(s.key.public_key(), s.message, s.signature); });
}
BENCHMARK(BM_MlDsa65VerifyOpenSsl);

// Our paths by their argument: 0 portable, 1 AVX2, 2 AVX-512 (skipped where the processor
// lacks it).
mldsa65::Path path_of(benchmark::State& state) {
    const mldsa65::Path path = mldsa65::kAllPaths[state.range(0)];
    if (!mldsa65::path_available(path)) state.SkipWithError("path not available here");
    state.SetLabel(mldsa65::path_name(path));
    return path;
}

void BM_MlDsa65VerifyOurs(benchmark::State& state) {
    const mldsa65::Path path = path_of(state);
    run(state, [&](const Signed& s) {
        return mldsa65_verify(s.key.public_key(), s.message, s.signature, path);
    });
}
BENCHMARK(BM_MlDsa65VerifyOurs)->DenseRange(0, 2);

void BM_MlDsa65VerifyOursPreparedKey(benchmark::State& state) {
    const mldsa65::Path path = path_of(state);
    const auto key = mldsa65_prepare_key(signed_message().key.public_key(), path);
    run(state, [&](const Signed& s) { return mldsa65_verify(*key, s.message, s.signature, path); });
}
BENCHMARK(BM_MlDsa65VerifyOursPreparedKey)->DenseRange(0, 2);

// The transforms alone, six polynomials a call as verification batches them (z and the
// challenge, t1, w), forward and inverse; items are polynomials.
void BM_MlDsa65Transform(benchmark::State& state) {
    const mldsa65::Path path = path_of(state);
    const bool inverse = state.range(1) != 0;
    state.SetLabel(std::string(mldsa65::path_name(path)) + (inverse ? " inverse" : " forward"));
    std::array<mldsa65::Poly, 6> polys;
    for (std::size_t i = 0; i < polys.size(); ++i) {
        for (std::size_t n = 0; n < mldsa65::kN; ++n) {
            polys[i][n] = static_cast<std::uint32_t>((i * 7919 + n * 104729) % mldsa65::kQ);
        }
    }
    for (auto _ : state) {
        if (inverse) {
            mldsa65::inverse_ntt(path, polys.data(), polys.size());
        } else {
            mldsa65::ntt(path, polys.data(), polys.size());
        }
        benchmark::DoNotOptimize(polys.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(polys.size()));
}
BENCHMARK(BM_MlDsa65Transform)->ArgsProduct({{0, 1, 2}, {0, 1}});

}  // namespace
}  // namespace vorn
