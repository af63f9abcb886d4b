/*
 * Pins down the block encoding, its size and count limits, and the merkle root. Sample blocks are
 * built from bare coinbase transactions, encoded, then altered or cut so that one particular check
 * refuses them, and the failure message tells which one did. The merkle tests rebuild the tree by
 * hand with `node`.
 */
#include <gtest/gtest.h>

#include "core/block.hpp"
#include "core/byte_writer.hpp"
#include "core/digest.hpp"
#include "core/encoding_limits.hpp"
#include "tests/support/failure.hpp"

namespace vorn {
namespace {

using test::failure_of;

Transaction coinbase(std::uint64_t height, std::uint64_t value) {
    Transaction tx;
    tx.coinbase_height = height;
    tx.outputs.push_back(TxOutput{value, KeyId{}});
    return tx;
}

Block sample_block() {
    Block block;
    block.header.network = kLocalNet;
    block.header.height = 5;
    block.header.target.fill(0x7f);
    block.header.timestamp = 1'800'000'000;
    // The values differ so that the two transactions have different ids; merkle_root refuses
    // duplicates.
    block.transactions = {coinbase(5, 100), coinbase(5, 200)};
    block.header.merkle_root = merkle_root(block.transactions);
    return block;
}

// Hashes tag, left and right in that order, a reference for one inner step of merkle_root.
Hash512 node(const Hash512& left, const Hash512& right) {
    ByteWriter writer(200);
    writer.put_bytes(as_bytes(kNodeTag));
    writer.put_bytes(left);
    writer.put_bytes(right);
    return sha3_512(std::move(writer).take());
}

TEST(Block, RoundTripAndLayout) {
    Block block = sample_block();
    Bytes encoded = encode_block(block);
    Bytes header = encode_header(block.header);
    ASSERT_EQ(header.size(), kHeaderBytes);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), encoded.begin()));
    // The transaction count follows the header as a little-endian u32, so 2 is stored as {2, 0, 0,
    // 0}.
    EXPECT_EQ(Bytes(encoded.begin() + 224, encoded.begin() + 228), (Bytes{2, 0, 0, 0}));
    EXPECT_EQ(decode_block(encoded), block);
}

TEST(Block, DecodingFailures) {
    Bytes encoded = encode_block(sample_block());

    Bytes other_network = encoded;
    other_network[4] = 'X';
    EXPECT_EQ(failure_of([&] { decode_block(other_network); }), "unknown network");

    Bytes extra = encoded;
    extra.push_back(0);
    EXPECT_EQ(failure_of([&] { decode_block(extra); }), "trailing data");

    // A transaction blob one byte longer than its transaction: the transaction decoder,
    // reading exactly the blob, finds the extra byte.
    Block block = sample_block();
    ByteWriter writer(kMaxEncodingBytes);
    writer.put_bytes(encode_header(block.header));
    writer.put_u32(1);
    Bytes tx = encode_transaction(block.transactions[0], true);
    tx.push_back(0);
    writer.put_blob(tx);
    EXPECT_EQ(failure_of([&] { decode_block(std::move(writer).take()); }), "trailing data");

    // Nothing follows the count, yet the failure is not truncation: the count is judged before any
    // transaction is read.
    Bytes many = encode_header(block.header);
    ByteWriter count(8);
    count.put_u32(kMaxBlockTransactions + 1);
    Bytes count_bytes = std::move(count).take();
    many.insert(many.end(), count_bytes.begin(), count_bytes.end());
    EXPECT_EQ(failure_of([&] { decode_block(many); }), "block transaction count");

    EXPECT_EQ(failure_of([&] { decode_block(Bytes(encoded.begin(), encoded.begin() + 100)); }),
              "truncated input");
    // A header of zeros would be refused too, so this message shows that the size is judged first.
    EXPECT_EQ(failure_of([&] { decode_block(Bytes(kMaxEncodingBytes + 1)); }), "block byte limit");
}

TEST(Block, EncodingLimits) {
    Block block = sample_block();
    block.transactions.resize(kMaxBlockTransactions + 1);
    EXPECT_EQ(failure_of([&] { encode_block(block); }), "block transaction count");

    // Two transactions that each fit alone but not together.
    Block heavy = sample_block();
    heavy.transactions.resize(2);
    for (Transaction& tx : heavy.transactions) {
        tx.inputs.resize(1);
        // The two keys alone take 4,200,000 bytes.
        tx.inputs[0].public_key.assign(2'100'000, 1);
    }
    EXPECT_EQ(failure_of([&] { encode_block(heavy); }), "encoding byte limit");
}

TEST(MerkleRoot, EmptyOneAndThree) {
    EXPECT_EQ(merkle_root({}), sha3_512(as_bytes("VORN/empty/1")));

    std::vector<Transaction> txs = {coinbase(1, 1), coinbase(1, 2), coinbase(1, 3)};
    EXPECT_EQ(merkle_root({txs[0]}), transaction_id(txs[0]));

    Hash512 t0 = transaction_id(txs[0]), t1 = transaction_id(txs[1]), t2 = transaction_id(txs[2]);
    // With an odd number of ids the last is paired with itself, hence node(t2, t2).
    EXPECT_EQ(merkle_root(txs), node(node(t0, t1), node(t2, t2)));
}

// Because of that pairing, {a, b, c} and {a, b, c, c} would share one root if repeated
// transactions were allowed. Here the two equal ones are not even neighbours.
TEST(MerkleRoot, DuplicateTransaction) {
    std::vector<Transaction> txs = {coinbase(1, 1), coinbase(1, 2), coinbase(1, 1)};
    EXPECT_EQ(failure_of([&] { merkle_root(txs); }), "duplicate transaction");
}

}  // namespace
}  // namespace vorn
