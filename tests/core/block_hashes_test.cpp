/*
 * Checks that hashing a whole block on several workers gives the same transaction and key ids as
 * hashing each item alone. A generated block is hashed through pools of two sizes, and the results
 * are compared with transaction_id and key_id, taken in block order.
 */
#include "core/block_hashes.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core/mldsa.hpp"
#include "parallel/worker_pool.hpp"

namespace vorn {
namespace {

// A block whose transactions need not be valid, only hashable: `count` of them with one to
// three inputs each (random keys and signatures of varied length), enough messages for
// several slices of the workers.
Block block_of(std::size_t count, std::size_t public_key_bytes) {
    // Seeding with `count` makes the same block on each run, so a failure can be repeated.
    std::mt19937_64 random(count);
    auto bytes = [&](std::size_t size) {
        Bytes out(size);
        for (std::uint8_t& byte : out) byte = static_cast<std::uint8_t>(random());
        return out;
    };
    Block block;
    for (std::size_t t = 0; t < count; ++t) {
        Transaction tx;
        for (std::size_t i = 0; i <= t % 3; ++i) {
            TxInput input;
            input.prevout.index = std::uint32_t(i);
            input.public_key = bytes(kMlDsaPublicKeyBytes);
            input.signature = bytes(random() % 4000);
            tx.inputs.push_back(input);
        }
        tx.outputs.push_back(TxOutput{t, KeyId{}});
        block.transactions.push_back(tx);
    }
    // Only the block's last input gets the requested key size, so one odd key sits among otherwise
    // full-sized ones.
    block.transactions.back().inputs.back().public_key = bytes(public_key_bytes);
    return block;
}

TEST(BlockHashes, EqualTheIdsWorkedOutOneAtATime) {
    WorkerPool pair(2);
    WorkerPool many(5);
    for (std::size_t last_key_bytes : {kMlDsaPublicKeyBytes, kMlDsaPublicKeyBytes - 1}) {
        const Block block = block_of(40, last_key_bytes);
        for (SignatureChecker* workers : std::initializer_list<SignatureChecker*>{&pair, &many}) {
            const BlockHashes hashes = hash_block(block, *workers);
            ASSERT_EQ(hashes.txids.size(), block.transactions.size());
            for (std::size_t t = 0; t < block.transactions.size(); ++t) {
                EXPECT_EQ(hashes.txids[t], transaction_id(block.transactions[t])) << t;
            }
            // A single key one byte short leaves key_ids empty for the whole block, while the
            // txids above must still be complete.
            if (last_key_bytes != kMlDsaPublicKeyBytes) {
                EXPECT_TRUE(hashes.key_ids.empty());
                continue;
            }
            // key_ids is one flat list over the inputs of all transactions, so `k` is not reset
            // between transactions.
            std::size_t k = 0;
            for (const Transaction& tx : block.transactions) {
                for (const TxInput& input : tx.inputs) {
                    ASSERT_LT(k, hashes.key_ids.size());
                    EXPECT_EQ(hashes.key_ids[k++], key_id(input.public_key)) << k;
                }
            }
            EXPECT_EQ(k, hashes.key_ids.size());
        }
        EXPECT_EQ(hash_block(block).txids, hash_block(block, pair).txids);
    }
}

}  // namespace
}  // namespace vorn
