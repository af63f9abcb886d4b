/*
 * Fixes the byte layout of transactions and of everything hashed or signed over them. Expected
 * encodings are written out field by field and compared with the encoder's output, and the decoder
 * has to read them back or refuse them with a definite message. The remaining tests cover the
 * order of outpoints, the size limits, and what the txid, the key id and the signature message
 * each commit to.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <compare>
#include <random>

#include "core/byte_writer.hpp"
#include "core/digest.hpp"
#include "core/encoding_limits.hpp"
#include "core/mldsa.hpp"
#include "core/transaction.hpp"
#include "tests/support/failure.hpp"

namespace vorn {
namespace {

using test::failure_of;

// Every field has its own recognisable bytes, so swapped fields or a wrong byte order would show.
// The key and signature are far too short to verify, which encoding does not mind.
Transaction sample_transaction() {
    Transaction tx;
    tx.version = 1;
    tx.coinbase_height = 0;
    TxInput input;
    input.prevout.txid.fill(0x11);
    input.prevout.index = 3;
    input.public_key = Bytes{0xa1, 0xa2};
    input.signature = Bytes{0xb1, 0xb2, 0xb3};
    tx.inputs = {input};
    TxOutput output;
    output.value = 0x0102030405060708;
    output.owner.fill(0x22);
    tx.outputs = {output};
    return tx;
}

// Maps of coins are ordered by txid as unsigned bytes, then by index; the stores and the
// snapshot rely on that order, whichever way the comparison is computed.
TEST(Outpoint, OrdersAsItsBytesThenItsIndex) {
    std::mt19937_64 random(7);
    for (int round = 0; round < 20'000; ++round) {
        Outpoint a;
        for (std::uint8_t& byte : a.txid) byte = std::uint8_t(random());
        a.index = std::uint32_t(random() % 3);
        Outpoint b = a;
        // Alike up to a random byte (or wholly), random from there on.
        const std::size_t differ = random() % (a.txid.size() + 1);
        for (std::size_t k = differ; k < b.txid.size(); ++k) b.txid[k] = std::uint8_t(random());
        b.index = std::uint32_t(random() % 3);
        // The reference compares unsigned bytes from the front, so 0x80 sorts after 0x7F. The
        // index counts only when the txids are equal.
        const std::strong_ordering expected =
            std::lexicographical_compare_three_way(a.txid.begin(), a.txid.end(), b.txid.begin(),
                                                   b.txid.end()) != 0
                ? std::lexicographical_compare_three_way(a.txid.begin(), a.txid.end(),
                                                         b.txid.begin(), b.txid.end())
                : a.index <=> b.index;
        ASSERT_EQ(a <=> b, expected) << differ;
        ASSERT_EQ(a == b, expected == 0);
        ASSERT_EQ(a < b, expected < 0);
    }
}

TEST(Transaction, EncodingLayoutAndRoundTrip) {
    Transaction tx = sample_transaction();
    Bytes encoded = encode_transaction(tx, true);

    // Written by hand in wire order: version, coinbase height, input count and the input, then
    // output count and the output. Blobs carry their length, while txid and owner have fixed sizes
    // and do not.
    ByteWriter expected(1000);
    expected.put_u32(1);
    expected.put_u64(0);
    expected.put_u32(1);
    expected.put_bytes(tx.inputs[0].prevout.txid);
    expected.put_u32(3);
    expected.put_blob(tx.inputs[0].public_key);
    expected.put_blob(tx.inputs[0].signature);
    expected.put_u32(1);
    expected.put_u64(0x0102030405060708);
    expected.put_bytes(tx.outputs[0].owner);
    EXPECT_EQ(encoded, std::move(expected).take());

    EXPECT_EQ(decode_transaction(encoded), tx);
}

TEST(Transaction, WithoutSignaturesWritesAnEmptyBlobWhateverTheInputHolds) {
    Transaction tx = sample_transaction();
    Bytes with = encode_transaction(tx, true);
    Bytes without = encode_transaction(tx, false);
    // Only the three signature bytes go; the four-byte length stays and becomes zero.
    ASSERT_EQ(without.size(), with.size() - 3);
    // version 4 | height 8 | count 4 | txid 64 | index 4 | key blob 4+2, then the signature.
    std::size_t signature_at = 4 + 8 + 4 + 64 + 4 + 6;
    EXPECT_EQ(Bytes(without.begin() + signature_at, without.begin() + signature_at + 4),
              (Bytes{0, 0, 0, 0}));
    tx.inputs[0].signature.clear();
    EXPECT_EQ(encode_transaction(tx, true), without);
}

TEST(Transaction, ItemLimitsOnBothSides) {
    Transaction tx;
    tx.inputs.resize(kMaxTransactionInputs);
    tx.outputs.resize(kMaxTransactionOutputs);
    Bytes largest = encode_transaction(tx, true);
    EXPECT_EQ(decode_transaction(largest).inputs.size(), kMaxTransactionInputs);

    tx.inputs.resize(kMaxTransactionInputs + 1);
    EXPECT_EQ(failure_of([&] { encode_transaction(tx, true); }), "transaction item limit");
    // Back to a valid number of inputs, so that the outputs alone cause the next refusal.
    tx.inputs.resize(1);
    tx.outputs.resize(kMaxTransactionOutputs + 1);
    EXPECT_EQ(failure_of([&] { encode_transaction(tx, false); }), "transaction item limit");

    ByteWriter many_inputs(100);
    many_inputs.put_u32(1);
    many_inputs.put_u64(0);
    // No inputs follow the count. Getting "input count" and not "truncated input" shows that the
    // count is checked before any item is read.
    many_inputs.put_u32(kMaxTransactionInputs + 1);
    EXPECT_EQ(failure_of([&] { decode_transaction(std::move(many_inputs).take()); }),
              "input count");

    ByteWriter many_outputs(100);
    many_outputs.put_u32(1);
    many_outputs.put_u64(0);
    // Zero inputs let the decoder go straight on to the output count.
    many_outputs.put_u32(0);
    many_outputs.put_u32(kMaxTransactionOutputs + 1);
    EXPECT_EQ(failure_of([&] { decode_transaction(std::move(many_outputs).take()); }),
              "output count");
}

TEST(Transaction, ByteLimits) {
    // A key blob that fits the blob rule but pushes the encoding past four million bytes.
    Transaction tx = sample_transaction();
    // The rest of the sample takes 139 bytes, lengths and counts included, so the whole comes to
    // kMaxBlobBytes + 89 although the blob alone is within its limit.
    tx.inputs[0].public_key.assign(kMaxBlobBytes - 50, 0);
    EXPECT_EQ(failure_of([&] { encode_transaction(tx, true); }), "encoding byte limit");
    EXPECT_EQ(failure_of([&] { transaction_id(tx); }), "encoding byte limit");

    // Refused for its size, before the content is looked at.
    EXPECT_EQ(failure_of([&] { decode_transaction(Bytes(kMaxEncodingBytes + 1)); }),
              "transaction byte limit");
}

TEST(Transaction, MalformedDecodings) {
    Bytes encoded = encode_transaction(sample_transaction(), true);
    Bytes extra = encoded;
    extra.push_back(0);
    EXPECT_EQ(failure_of([&] { decode_transaction(extra); }), "trailing data");
    // The cuts leave nothing at all, stop one byte short of the end of the input count (4 + 8 + 4
    // = 16), lose the last byte of the owner, and remove exactly the 40-byte output (8 + 32) that
    // the count still announces.
    for (std::size_t cut :
         {std::size_t(0), std::size_t(15), encoded.size() - 1, encoded.size() - 40}) {
        Bytes shorter(encoded.begin(), encoded.begin() + cut);
        EXPECT_EQ(failure_of([&] { decode_transaction(shorter); }), "truncated input") << cut;
    }
}

TEST(Transaction, TxidCommitsToSignatures) {
    Transaction tx = sample_transaction();
    Hash512 before = transaction_id(tx);
    tx.inputs[0].signature[0] ^= 1;
    EXPECT_NE(transaction_id(tx), before);

    // The txid is the SHA3-512 of a tag followed by the encoding with signatures, which is why
    // changing one signature bit changes it.
    Bytes preimage(kTxTag.begin(), kTxTag.end());
    Bytes encoded = encode_transaction(tx, true);
    preimage.insert(preimage.end(), encoded.begin(), encoded.end());
    EXPECT_EQ(transaction_id(tx), sha3_512(preimage));
}

TEST(Transaction, KeyIdNeedsAFullPublicKey) {
    // Only the length counts here: the filler need not be a usable key. The id is the SHA3-256 of
    // a tag followed by the key.
    Bytes key(kMlDsaPublicKeyBytes, 7);
    Bytes preimage(kKeyTag.begin(), kKeyTag.end());
    preimage.insert(preimage.end(), key.begin(), key.end());
    EXPECT_EQ(key_id(key), sha3_256(preimage));
    for (std::size_t length :
         {std::size_t(0), kMlDsaPublicKeyBytes - 1, kMlDsaPublicKeyBytes + 1}) {
        EXPECT_EQ(failure_of([&] { key_id(Bytes(length)); }), "ML-DSA-65 public key length");
    }
}

TEST(Transaction, SignatureMessageLayout) {
    Transaction tx = sample_transaction();
    // Height and coinbase are set but do not appear in the expected bytes: the message covers a
    // coin's value and owner only.
    Coin coin{.value = 5000, .owner = {}, .height = 7, .coinbase = true};
    coin.owner.fill(0x33);

    ByteWriter expected(kSignatureMessageLimit);
    expected.put_bytes(as_bytes("VORN/sig/1"));
    expected.put_u32(network_id("VRR1"));
    // Encoded without signatures, so the message can be built before any input is signed and stays
    // the same afterwards.
    expected.put_bytes(encode_transaction(tx, false));
    // The input index is written as passed in, which keeps a signature for one input from serving
    // another.
    expected.put_u32(2);
    expected.put_u64(5000);
    expected.put_bytes(coin.owner);
    EXPECT_EQ(signature_message(kLocalNet, tx, 2, coin), std::move(expected).take());
}

}  // namespace
}  // namespace vorn
