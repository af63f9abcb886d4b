/*
 * Exercises the cache of prepared ML-DSA-65 keys on its own, then shared between threads, then
 * behind verify_signature. A cache hit is recognised by get returning the same pointer as before,
 * and eviction by a different one. The last test also works on process-wide state, the selected
 * signature engine and the shared cache, so its steps depend on their order and it measures the
 * cache size relative to a starting value.
 */
#include "core/mldsa65_key_cache.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/mldsa.hpp"
#include "core/signature_check.hpp"
#include "tests/support/mldsa_test_key.hpp"

namespace vorn {
namespace {

TEST(MlDsa65KeyCache, KeepsKeysMetAgainTheMostRecentlyUsedUpToItsCapacity) {
    const test::MlDsaTestKey a, b, c;
    MlDsa65KeyCache cache(2);
    // Met once, a key is prepared for that verification alone.
    const auto once = cache.get(a.public_key());
    ASSERT_NE(once, nullptr);
    EXPECT_EQ(cache.size(), 0u);
    const auto kept_a = cache.get(a.public_key());
    EXPECT_NE(kept_a, once);
    EXPECT_EQ(cache.get(a.public_key()), kept_a);
    // The first get only meets b; the second, below, keeps it and fills the cache to its capacity
    // of 2.
    cache.get(b.public_key());
    const auto kept_b = cache.get(b.public_key());
    EXPECT_EQ(cache.get(b.public_key()), kept_b);
    EXPECT_EQ(cache.get(a.public_key()), kept_a);  // a is now the more recent
    // A first meeting keeps nothing, so c evicts neither a nor b yet.
    cache.get(c.public_key());
    EXPECT_EQ(cache.size(), 2u);
    cache.get(c.public_key());  // kept now, so b leaves
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.get(a.public_key()), kept_a);
    EXPECT_NE(cache.get(b.public_key()), kept_b);

    // The short key is asked for twice because a second meeting is what would store it; null both
    // times and an unchanged size show that it is not kept.
    Bytes short_key = a.public_key();
    short_key.pop_back();
    EXPECT_EQ(cache.get(short_key), nullptr);
    EXPECT_EQ(cache.get(short_key), nullptr);
    EXPECT_EQ(cache.size(), 2u);
}

TEST(MlDsa65KeyCache, ThreadsSharingItGetKeysThatVerify) {
    const test::MlDsaTestKey keys[3];
    const Bytes message(64, 3);
    std::vector<Bytes> signatures;
    for (const auto& key : keys) signatures.push_back(key.sign(message));
    MlDsa65KeyCache cache(2);  // smaller than the key set, so evictions race with use
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < 30; ++i) {
                const std::size_t k = (i + t) % 3, s = (i * 7 + t) % 3;
                const bool ours =
                    mldsa65_verify(*cache.get(keys[k].public_key()), message, signatures[s]);
                // Each thread adds to its own element, so the counters need no lock; they are read
                // only after the joins.
                mismatches[t] += ours != (k == s);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
    EXPECT_LE(cache.size(), 2u);
}

// verify_signature answers the same through either engine, valid or not.
TEST(SignatureEngine, BothEnginesJudgeJobsAlike) {
    const test::MlDsaTestKey key, other;
    Transaction tx;
    tx.inputs.resize(2);
    tx.inputs[0].public_key = key.public_key();
    tx.inputs[1].public_key = other.public_key();
    tx.outputs.push_back(TxOutput{900, KeyId{}});
    const Coin coin{.value = 1000, .owner = key_id(key.public_key()), .height = 3};
    tx.inputs[0].signature = key.sign(signature_message(kMainnet, tx, 0, coin));
    tx.inputs[1].signature = key.sign(signature_message(kMainnet, tx, 1, coin));  // wrong key
    Transaction short_key = tx;
    short_key.inputs[0].public_key.pop_back();

    // Jobs point at their transactions, which must therefore outlive them. The third fails because
    // the signature was made for kMainnet.
    const SignatureJob jobs[] = {{kMainnet, &tx, 0, coin},
                                 {kMainnet, &tx, 1, coin},
                                 {kLocalNet, &tx, 0, coin},
                                 {kMainnet, &short_key, 0, coin}};
    const bool expected[] = {true, false, false, false};
    for (SignatureEngine engine : {SignatureEngine::own, SignatureEngine::openssl}) {
        set_signature_engine(engine);
        for (std::size_t i = 0; i < std::size(jobs); ++i) {
            EXPECT_EQ(verify_signature(jobs[i]), expected[i]) << signature_engine_name() << i;
        }
    }

    // Only our engine prepares the keys it meets, and keeps those it meets again in the
    // shared cache.
    const test::MlDsaTestKey fresh;
    // The signature copied from tx was made by another key, so these jobs fail to verify; only
    // their effect on the cache counts.
    Transaction fresh_tx = tx;
    fresh_tx.inputs[0].public_key = fresh.public_key();
    const SignatureJob fresh_job{kMainnet, &fresh_tx, 0, coin};
    const std::size_t cached = shared_mldsa65_keys().size();
    // In a full cache a new key would replace an old one and the size could not grow by one.
    ASSERT_LT(cached, MlDsa65KeyCache::kSharedCapacity);
    // The loop above left the OpenSSL engine selected. Two calls, since a single meeting would not
    // raise the size even if the cache were used.
    verify_signature(fresh_job);
    verify_signature(fresh_job);
    EXPECT_EQ(shared_mldsa65_keys().size(), cached);
    set_signature_engine(SignatureEngine::own);
    EXPECT_EQ(signature_engine_name().rfind("own ML-DSA-65", 0), 0u);
    verify_signature(fresh_job);
    EXPECT_EQ(shared_mldsa65_keys().size(), cached);
    verify_signature(fresh_job);
    EXPECT_EQ(shared_mldsa65_keys().size(), cached + 1);
}

}  // namespace
}  // namespace vorn
