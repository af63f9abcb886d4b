/*
 * Covers remembering signatures that were already found valid, so that they need not be verified
 * twice. A digest over key, message and signature names each one, and a bounded cache holds such
 * digests. The caching checker looks up its jobs there and passes the misses on to an inner
 * checker, which is wrapped here to count them. The counts show which jobs were really verified.
 */
#include "core/signature_cache.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "tests/support/chain_builder.hpp"

namespace vorn {
namespace {

// Stands in for a real digest: the cache tests only need values that differ from tag to tag.
SignatureDigest digest_of(std::uint8_t tag) {
    SignatureDigest digest{};
    digest.fill(tag);
    return digest;
}

TEST(SignatureCache, DigestMissesWhenKeyMessageOrSignatureChanges) {
    const Bytes key(1952, 1), message(100, 2), signature(3309, 3);
    const SignatureDigest digest = signature_digest(key, message, signature);
    EXPECT_EQ(signature_digest(key, message, signature), digest);

    Bytes other_key = key, other_message = message, other_signature = signature;
    other_key[0] ^= 1;
    other_message[99] ^= 1;
    other_signature[3308] ^= 1;
    EXPECT_NE(signature_digest(other_key, message, signature), digest);
    EXPECT_NE(signature_digest(key, other_message, signature), digest);
    EXPECT_NE(signature_digest(key, message, other_signature), digest);
    // The same bytes split differently between the three are a different triple.
    Bytes longer_message = message;
    // The message gains a 3 and the signature, all threes, loses one. Joined end to end, the three
    // parts give the same bytes as before, so only a digest that marks where each part ends can
    // tell them apart.
    longer_message.push_back(3);
    EXPECT_NE(signature_digest(key, longer_message, Bytes(3308, 3)), digest);
}

TEST(SignatureCache, StaysWithinItsCapacityAndKeepsWhatIsAskedFor) {
    SignatureCache cache(4);
    cache.insert(digest_of(1));
    for (std::uint8_t tag = 2; tag <= 40; ++tag) {
        cache.insert(digest_of(tag));
        cache.insert(digest_of(tag));  // known already: changes nothing
        EXPECT_LE(cache.size(), 4u);
        // Asked for after every insertion, the first stays; nothing else is asked for again.
        EXPECT_TRUE(cache.contains(digest_of(1))) << int(tag);
    }
    EXPECT_TRUE(cache.contains(digest_of(40)));
    // Stops at 36 because the last four insertions, 37 to 40, could still be present in a cache of
    // four.
    for (std::uint8_t tag = 2; tag <= 36; ++tag) EXPECT_FALSE(cache.contains(digest_of(tag)));

    // A capacity of 1 is accepted but holds nothing, not even the entry just inserted.
    SignatureCache none(1);
    none.insert(digest_of(1));
    EXPECT_FALSE(none.contains(digest_of(1)));
}

// Counts what reaches the inner checker.
class CountingChecker final : public SignatureChecker {
public:
    // Keeps a reference to the caller's counter, because the checker itself disappears into the
    // caching checker and cannot be asked later.
    explicit CountingChecker(std::size_t& verified) : verified_(verified) {}
    bool verify_all(std::span<const SignatureJob> jobs) override {
        // Counts jobs and not calls, so a batch of two misses adds 2.
        verified_ += jobs.size();
        return SequentialSignatureChecker().verify_all(jobs);
    }

private:
    std::size_t& verified_;
};

class CachingChecker : public ::testing::Test {
protected:
    static void SetUpTestSuite() { alice_ = new test::TestKey(); }
    static void TearDownTestSuite() { delete alice_; }

    // A payment of alice's coin `tag` and the job of its one signature.
    SignatureJob job_for(std::uint8_t tag, std::uint64_t amount = 900) {
        // The tag becomes the output index of the outpoint, so different tags give different
        // transactions and signatures.
        test::Spendable coin{Outpoint{{}, tag}, Coin{1'000, alice_->id, 1, false}, alice_};
        payments_.push_back(test::make_spend(kLocalNet, {coin}, {TxOutput{amount, KeyId{}}}));
        // The job holds a pointer to the stored payment, not a copy of it, so the payment must
        // outlive the job.
        return SignatureJob{kLocalNet, &payments_.back(), 0, coin.coin};
    }

    static test::TestKey* alice_;
    // A deque, because push_back leaves its existing elements where they are; a vector could move
    // them and leave earlier jobs with dangling pointers.
    std::deque<Transaction> payments_;
    std::size_t verified_ = 0;
    // Declared after verified_, so it is destroyed first and its inner checker never outlives the
    // counter it refers to.
    CachingSignatureChecker checker_{std::make_unique<CountingChecker>(verified_), 100};
};
test::TestKey* CachingChecker::alice_ = nullptr;

TEST_F(CachingChecker, DigestOfAJobIsThatOfItsKeyMessageAndSignature) {
    test::Spendable first{Outpoint{{}, 1}, Coin{1'000, alice_->id, 1, false}, alice_};
    test::Spendable second{Outpoint{{}, 2}, Coin{2'000, alice_->id, 1, false}, alice_};
    const Transaction tx = test::make_spend(kLocalNet, {first, second}, {TxOutput{2'500, KeyId{}}});
    for (std::uint32_t input = 0; input < 2; ++input) {
        // Each input is paired with the coin it spends, since the coin's value and owner are part
        // of the signed message.
        const Coin& spent = input == 0 ? first.coin : second.coin;
        const SignatureJob job{kLocalNet, &tx, input, spent};
        EXPECT_EQ(signature_digest(job),
                  signature_digest(tx.inputs[input].public_key,
                                   signature_message(kLocalNet, tx, input, spent),
                                   tx.inputs[input].signature));
    }
}

TEST_F(CachingChecker, VerifiesOnlyWhatItHasNotSeenHold) {
    const SignatureJob first = job_for(1), second = job_for(2);
    EXPECT_TRUE(checker_.verify_all(std::vector{first}));
    EXPECT_EQ(verified_, 1u);
    // The batch mixes a known and a new job; only the new one goes to the inner checker, so the
    // count rises from 1 to 2.
    EXPECT_TRUE(checker_.verify_all(std::vector{first, second}));
    EXPECT_EQ(verified_, 2u);
    // The order within a batch makes no difference to what is known.
    EXPECT_TRUE(checker_.verify_all(std::vector{second, first}));
    EXPECT_EQ(verified_, 2u);
    EXPECT_TRUE(checker_.unknown(std::vector{first, second}).empty());

    // The same signature over another coin is another message: verified, and it fails.
    SignatureJob other_coin = first;
    other_coin.spent.value += 1;
    EXPECT_FALSE(checker_.verify_all(std::vector{other_coin}));
    EXPECT_EQ(verified_, 3u);
}

TEST_F(CachingChecker, RemembersNothingFromABatchThatFailed) {
    const SignatureJob good = job_for(1);
    SignatureJob bad = job_for(2);
    // The last payment is the one behind bad. Its job points at the stored transaction, so this
    // change reaches it although the job was made earlier.
    payments_.back().inputs[0].signature[10] ^= 1;
    EXPECT_FALSE(checker_.verify_all(std::vector{good, bad}));
    // The good signature stays unknown too: a failed batch does not tell which job was at fault,
    // so none of it may be recorded.
    EXPECT_EQ(checker_.unknown(std::vector{good, bad}).size(), 2u);
    EXPECT_FALSE(checker_.verify_all(std::vector{bad}));

    // Warming checks each on its own: the good one is remembered, the bad one never.
    checker_.remember_valid(std::vector{good, bad});
    const std::vector<SignatureJob> unknown = checker_.unknown(std::vector{good, bad});
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0].tx, bad.tx);
    const std::size_t before = verified_;
    EXPECT_TRUE(checker_.verify_all(std::vector{good}));
    // An unchanged count proves that the answer came from the cache.
    EXPECT_EQ(verified_, before);
}

}  // namespace
}  // namespace vorn
