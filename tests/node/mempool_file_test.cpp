/*
 * Checks the saved mempool file format by encoding transactions, decoding them back and matching
 * each refusal by its exact message. The altered files start from one good encoding with a single
 * byte changed. Left as they are, they must fail the checksum; with the checksum recomputed, they
 * must reach the later check that the changed byte concerns.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/digest.hpp"
#include "core/mldsa.hpp"
#include "node/mempool_file.hpp"
#include "tests/support/failure.hpp"

namespace vorn {
namespace {

using test::failure_of;

// Equal tags give equal transactions, which the duplicate case relies on. The key and signature
// are filler, so the round trip also shows that decoding verifies no signatures.
Transaction payment(std::uint8_t tag) {
    Transaction tx;
    TxInput input;
    input.prevout.txid.fill(tag);
    input.public_key.assign(kMlDsaPublicKeyBytes, tag);
    input.signature.assign(kMlDsaSignatureBytes, tag);
    tx.inputs.push_back(input);
    tx.outputs.push_back(TxOutput{1000, KeyId{}});
    return tx;
}

// Replaces the trailing 64-byte checksum with a new SHA3-512 of everything before it. The input
// must hold at least 64 bytes, or the size subtraction wraps around.
Bytes resealed(Bytes bytes) {
    bytes.resize(bytes.size() - 64);
    Hash512 checksum = sha3_512(bytes);
    bytes.insert(bytes.end(), checksum.begin(), checksum.end());
    return bytes;
}

TEST(MempoolFile, RoundTripAndLayout) {
    Bytes empty = encode_mempool_file(kLocalNet, {});
    // 9 header bytes, 64 for the genesis hash, 4 for the count and 64 for the checksum make 141.
    EXPECT_EQ(empty.size(), 141u);
    EXPECT_EQ(Bytes(empty.begin(), empty.begin() + 9),
              (Bytes{'V', 'R', 'M', 'P', 1, '1', 'R', 'R', 'V'}));
    EXPECT_TRUE(decode_mempool_file(kLocalNet, empty).empty());

    std::vector<Transaction> txs = {payment(1), payment(2)};
    EXPECT_EQ(decode_mempool_file(kLocalNet, encode_mempool_file(kLocalNet, txs)), txs);
}

TEST(MempoolFile, EncodingRefusals) {
    // These 65 transactions are also identical, so this message shows that the count is checked
    // before duplicates.
    EXPECT_EQ(failure_of([] { encode_mempool_file(kLocalNet, std::vector<Transaction>(65)); }),
              "mempool file transaction count");
    EXPECT_EQ(failure_of([] {
                  encode_mempool_file(kLocalNet, {payment(1), payment(1)});
              }),
              "duplicate mempool file transaction");
    Transaction coinbase = payment(3);
    coinbase.coinbase_height = 1;
    EXPECT_EQ(failure_of([&] { encode_mempool_file(kLocalNet, {coinbase}); }),
              "mempool file normal transaction");
}

TEST(MempoolFile, DecodingRefusals) {
    const Bytes good = encode_mempool_file(kLocalNet, {payment(1)});

    EXPECT_EQ(failure_of([] { decode_mempool_file(kLocalNet, Bytes(140)); }), "mempool file size");
    // Even a changed first header byte reports the checksum and not the format, so the checksum is
    // verified first.
    for (std::size_t at : {std::size_t(0), std::size_t(80), good.size() - 1}) {
        Bytes flipped = good;
        flipped[at] ^= 1;
        EXPECT_EQ(failure_of([&] { decode_mempool_file(kLocalNet, flipped); }),
                  "mempool file checksum")
            << at;
    }
    EXPECT_EQ(failure_of([&] { decode_mempool_file(kMainnet, good); }), "mempool file network");

    // The count is little-endian from byte 73 and the first record's length follows it. With 0xff
    // in byte 79 that length is at least 16,711,680, which also runs past the end, so the budget
    // is checked before truncation.
    struct {
        const char* name;
        std::function<void(Bytes&)> alter;
        const char* message;
    } cases[] = {
        {"version", [](Bytes& b) { b[4] = 2; }, "mempool file format"},
        {"genesis", [](Bytes& b) { b[20] ^= 1; }, "mempool file genesis"},
        {"count", [](Bytes& b) { b[73] = 65; }, "mempool file transaction count"},
        {"count past the records", [](Bytes& b) { b[73] = 2; }, "truncated mempool file"},
        {"length past the end", [](Bytes& b) { b[78] = 0xff; }, "truncated mempool file"},
        {"length past the budget", [](Bytes& b) { b[79] = 0xff; }, "mempool file byte budget"},
        {"no records but bytes", [](Bytes& b) { b[73] = 0; }, "mempool file trailing bytes"},
    };
    for (const auto& c : cases) {
        Bytes bytes = good;
        c.alter(bytes);
        EXPECT_EQ(failure_of([&] { decode_mempool_file(kLocalNet, resealed(bytes)); }), c.message)
            << c.name;
    }
}

}  // namespace
}  // namespace vorn
