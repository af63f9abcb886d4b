#include <gtest/gtest.h>

#include <numeric>

#include "core/byte_writer.hpp"
#include "core/digest.hpp"
#include "core/genesis.hpp"
#include "node/mempool.hpp"
#include "node/mempool_file.hpp"
#include "node/node.hpp"
#include "tests/support/chain_builder.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/temporary_directory.hpp"

namespace vorn {
namespace {

using test::failure_of;

constexpr std::int64_t kNow = 9'000'000'000'000;

// Transaction sizes: 20 fixed bytes, 5,337 per signed input, 40 per output. The relay
// policy caps one transaction at 65,536 bytes, so only a pool of about sixty near-maximal
// transactions reaches the byte limit before the count limit of 64. These shapes add up
// to exactly 4,000,000 bytes in 62 transactions of 720 inputs.
struct Shape {
    std::size_t inputs;
    std::size_t outputs;
    std::size_t count;
};
constexpr Shape kFullPool[] = {{12, 36, 38}, {11, 106, 15}, {11, 105, 9}};

std::size_t signed_size(std::size_t inputs, std::size_t outputs) {
    return 20 + 5'337 * inputs + 40 * outputs;
}

TEST(MempoolByteBudget, ByteLimitRefusesBeforeTheCountLimit) {
    test::TestKey key;
    test::ChainBuilder builder;
    Block funding = builder.add_block({.owner = key.id});
    builder.extend(100);
    std::vector<TxOutput> split(721, TxOutput{1'000'000, key.id});
    Transaction splitter =
        test::make_spend(kLocalNet, {test::coinbase_output(funding, key)}, split);
    Block split_block = builder.add_block({.transactions = {splitter}});
    // Spends `inputs` pieces from `first` on into `outputs` outputs of 1,000 atoms.
    auto pay = [&](std::size_t first, std::size_t inputs, std::size_t outputs) {
        std::vector<test::Spendable> spent;
        for (std::size_t i = first; i < first + inputs; ++i) {
            spent.push_back(
                test::Spendable{Outpoint{transaction_id(splitter), std::uint32_t(i)},
                                Coin{1'000'000, key.id, split_block.header.height, false}, &key});
        }
        return test::make_spend(kLocalNet, spent,
                                std::vector<TxOutput>(outputs, TxOutput{1'000, KeyId{}}));
    };

    std::vector<Transaction> full;
    std::size_t piece = 0;
    for (const Shape& shape : kFullPool) {
        for (std::size_t i = 0; i < shape.count; ++i, piece += shape.inputs) {
            full.push_back(pay(piece, shape.inputs, shape.outputs));
        }
    }
    std::vector<std::size_t> sizes;
    for (const Transaction& tx : full) sizes.push_back(encode_transaction(tx, true).size());
    ASSERT_EQ(std::accumulate(sizes.begin(), sizes.end(), std::size_t(0)), 4'000'000u);
    ASSERT_EQ(sizes.back(), signed_size(11, 105));

    // The pool holds all but the last, as 61 admissions would leave it. Admitting them one
    // by one would re-verify the growing pool each time; the admissions below validate it
    // whole instead.
    const Transaction exact = full.back();
    full.pop_back();
    test::TemporaryDirectory dir;
    Node node(builder.state());
    node.chain_path = dir.file("chain");
    for (std::size_t i = 0; i < full.size(); ++i) {
        node.mempool.add(full[i], transaction_id(full[i]), sizes[i]);
    }
    ASSERT_EQ(node.mempool.bytes(), 4'000'000 - sizes.back());

    // Forty bytes over the limit: refused by the pool's own bound, though 61 is below 64.
    Transaction over = pay(piece - 11, 11, 106);
    EXPECT_EQ(failure_of([&] { admit_transaction(node, over, false, kNow); }), "mempool capacity");

    // Exactly at the limit the pool's bound lets it through; the candidate block, which
    // also carries a header, a coinbase and a length per transaction, is what fails.
    EXPECT_EQ(failure_of([&] { admit_transaction(node, exact, false, kNow); }),
              "encoding byte limit");
    EXPECT_EQ(node.mempool.transactions(), full);
    EXPECT_EQ(node.mempool.bytes(), 4'000'000 - sizes.back());

    // A small one still fits, and the whole pool with it validates as one block.
    Transaction small = pay(piece, 1, 1);
    EXPECT_EQ(failure_of([&] { admit_transaction(node, small, false, kNow); }), "no failure");
    EXPECT_EQ(node.mempool.size(), 62u);
    EXPECT_EQ(node.mempool.bytes(),
              4'000'000 - sizes.back() + encode_transaction(small, true).size());
}

// A payment of `size` encoded bytes, its public key blob filling what the fixed fields
// leave (no signature: the file does not judge validity).
Transaction sized_payment(std::uint8_t tag, std::size_t size) {
    Transaction tx;
    TxInput input;
    input.prevout.txid.fill(tag);
    input.public_key.assign(size - 136, tag);
    tx.inputs.push_back(input);
    tx.outputs.push_back(TxOutput{1000, KeyId{}});
    return tx;
}

// A mempool file of the given transactions, laid out by hand so that it may break the
// encoder's rules.
Bytes handmade_file(const std::vector<Transaction>& txs) {
    ByteWriter writer(kMempoolFileMaxBytes);
    writer.put_bytes(Bytes{'V', 'R', 'M', 'P', 1});
    writer.put_u32(kLocalNet);
    writer.put_bytes(block_id(genesis_block(kLocalNet).header));
    writer.put_u32(std::uint32_t(txs.size()));
    for (const Transaction& tx : txs) writer.put_blob(encode_transaction(tx, true));
    Bytes bytes = std::move(writer).take();
    Hash512 checksum = sha3_512(bytes);
    bytes.insert(bytes.end(), checksum.begin(), checksum.end());
    return bytes;
}

TEST(MempoolByteBudget, FileHoldsExactlyFourMillionTransactionBytes) {
    const Transaction half = sized_payment(1, 2'000'000);
    ASSERT_EQ(encode_transaction(half, true).size(), 2'000'000u);
    struct {
        const char* name;
        std::vector<Transaction> txs;
        const char* outcome;
    } cases[] = {
        {"exactly the budget", {half, sized_payment(2, 2'000'000)}, "no failure"},
        {"one byte over", {half, sized_payment(2, 2'000'001)}, "mempool file byte budget"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure_of([&] { encode_mempool_file(kLocalNet, c.txs); }), c.outcome) << c.name;
        std::vector<Transaction> decoded;
        EXPECT_EQ(
            failure_of([&] { decoded = decode_mempool_file(kLocalNet, handmade_file(c.txs)); }),
            c.outcome)
            << c.name;
        if (std::string(c.outcome) == "no failure") {
            EXPECT_EQ(decoded, c.txs) << c.name;
        }
    }
}

}  // namespace
}  // namespace vorn
