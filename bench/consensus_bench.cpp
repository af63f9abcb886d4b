// Baselines for the two costs that dominate the node: the proof-of-work test (the
// mining inner loop) and ML-DSA-65 verification (the cost of every input).
#include <benchmark/benchmark.h>

#include "core/genesis.hpp"
#include "core/mldsa.hpp"
#include "core/transaction.hpp"
#include "tests/support/mldsa_test_key.hpp"

namespace vorn {
namespace {

void BM_CheckProofOfWork(benchmark::State& state) {
    Header header = genesis_block(kMainnet).header;
    for (auto _ : state) {
        ++header.nonce;
        benchmark::DoNotOptimize(check_proof_of_work(header));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckProofOfWork);

void BM_MlDsaVerify(benchmark::State& state) {
    test::MlDsaTestKey key;
    Transaction tx;
    tx.inputs.resize(1);
    tx.inputs[0].public_key = key.public_key();
    tx.outputs.push_back(TxOutput{1000, KeyId{}});
    Coin coin{.value = 2000, .owner = key_id(key.public_key()), .height = 1};
    Bytes message = signature_message(kMainnet, tx, 0, coin);
    Bytes signature = key.sign(message);
    for (auto _ : state) {
        bool valid = mldsa_verify(key.public_key(), message, signature);
        if (!valid) state.SkipWithError("signature did not verify");
        benchmark::DoNotOptimize(valid);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MlDsaVerify);

}  // namespace
}  // namespace vorn
