/*
 * Converts transactions to bytes and back, and builds the tagged byte strings that ids and
 * signatures are made over. Encoding and decoding must keep the same field order. The form with
 * signatures feeds the transaction id and the form without them feeds the signature message, so a
 * signature never has to cover itself.
 */
#include "core/transaction.hpp"

#include "core/byte_reader.hpp"
#include "core/byte_writer.hpp"
#include "core/digest.hpp"
#include "core/encoding_limits.hpp"
#include "core/errors.hpp"
#include "core/mldsa.hpp"
#include "core/money.hpp"

namespace vorn {

bool is_spendable_at(const Coin& coin, std::uint64_t height) {
    // The first comparison guards the unsigned subtraction: for a coin at height 10 and a block at
    // 9, the difference would wrap to a huge number and pass as mature.
    return !coin.coinbase || (height >= coin.height && height - coin.height >= kCoinbaseMaturity);
}

// Each encoding gets its own writer of limit 4,000,000, so an oversized transaction fails
// with "encoding byte limit" whichever preimage it was being built for.
Bytes encode_transaction(const Transaction& tx, bool with_signatures) {
    // Bounds the counts before they are narrowed to 32 bits below.
    require(
        tx.inputs.size() <= kMaxTransactionInputs && tx.outputs.size() <= kMaxTransactionOutputs,
        "transaction item limit");
    ByteWriter writer(kMaxEncodingBytes);
    writer.put_u32(tx.version);
    writer.put_u64(tx.coinbase_height);
    writer.put_u32(std::uint32_t(tx.inputs.size()));
    for (const TxInput& input : tx.inputs) {
        writer.put_bytes(input.prevout.txid);
        writer.put_u32(input.prevout.index);
        writer.put_blob(input.public_key);
        if (with_signatures) {
            writer.put_blob(input.signature);
        } else {
            // Writes just the length of an empty blob, so the layout stays the same and filling in
            // signatures does not change the signed bytes.
            writer.put_u32(0);
        }
    }
    writer.put_u32(std::uint32_t(tx.outputs.size()));
    for (const TxOutput& output : tx.outputs) {
        writer.put_u64(output.value);
        writer.put_bytes(output.owner);
    }
    require(writer.size() <= kMaxEncodingBytes, "transaction byte limit");
    return std::move(writer).take();
}

Transaction decode_transaction(ByteSpan bytes) {
    require(bytes.size() <= kMaxEncodingBytes, "transaction byte limit");
    ByteReader reader(bytes);
    Transaction tx;
    tx.version = reader.u32();
    tx.coinbase_height = reader.u64();
    std::uint32_t input_count = reader.u32();
    require(input_count <= kMaxTransactionInputs, "input count");
    // The smallest input takes 76 bytes: txid 64, index 4 and two empty blobs of 4 each. Capping
    // by the bytes left keeps a false count from reserving much memory: a count of 10 with 152
    // bytes left reserves 3.
    tx.inputs.reserve(std::min<std::size_t>(input_count, reader.remaining() / 76 + 1));
    for (std::uint32_t i = 0; i < input_count; ++i) {
        TxInput input;
        input.prevout.txid = reader.fixed<64>();
        input.prevout.index = reader.u32();
        input.public_key = reader.blob();
        input.signature = reader.blob();
        tx.inputs.push_back(std::move(input));
    }
    std::uint32_t output_count = reader.u32();
    require(output_count <= kMaxTransactionOutputs, "output count");
    // The same cap, with 40 bytes for each output: value 8 and owner 32.
    tx.outputs.reserve(std::min<std::size_t>(output_count, reader.remaining() / 40 + 1));
    for (std::uint32_t i = 0; i < output_count; ++i) {
        TxOutput output;
        output.value = reader.u64();
        output.owner = reader.fixed<32>();
        tx.outputs.push_back(output);
    }
    // Bytes after the last output would otherwise go unnoticed and be lost on encoding again.
    reader.expect_end();
    return tx;
}

Bytes transaction_id_preimage(const Transaction& tx) {
    ByteWriter writer(kTxidPreimageLimit);
    writer.put_bytes(as_bytes(kTxTag));
    writer.put_bytes(encode_transaction(tx, true));
    return std::move(writer).take();
}

Hash512 transaction_id(const Transaction& tx) {
    return sha3_512(transaction_id_preimage(tx));
}

Bytes key_id_preimage(ByteSpan public_key) {
    // Decoding lets keys of other lengths through, so the exact length is enforced here, before
    // hashing.
    require(public_key.size() == kMlDsaPublicKeyBytes, "ML-DSA-65 public key length");
    ByteWriter writer(kMaxEncodingBytes);
    writer.put_bytes(as_bytes(kKeyTag));
    writer.put_bytes(public_key);
    return std::move(writer).take();
}

KeyId key_id(ByteSpan public_key) {
    return sha3_256(key_id_preimage(public_key));
}

Bytes signature_message_shared(NetworkId network, const Transaction& tx) {
    // Leaves room for the input's part, which signature_message appends without a limit check of
    // its own.
    ByteWriter writer(kSignatureMessageLimit - kSignatureMessageInputBytes);
    writer.put_bytes(as_bytes(kSigTag));
    writer.put_u32(network);
    writer.put_bytes(encode_transaction(tx, false));
    return std::move(writer).take();
}

Bytes signature_message_input(std::uint32_t input_index, const Coin& spent) {
    // Position 4, value 8 and owner 32 fill the 44 bytes exactly. The signature cache announces
    // this size before the part is built, so a field added here must change the constant too.
    ByteWriter writer(kSignatureMessageInputBytes);
    writer.put_u32(input_index);
    writer.put_u64(spent.value);
    writer.put_bytes(spent.owner);
    return std::move(writer).take();
}

Bytes signature_message(NetworkId network, const Transaction& tx, std::uint32_t input_index,
                        const Coin& spent) {
    Bytes message = signature_message_shared(network, tx);
    const Bytes input = signature_message_input(input_index, spent);
    // The shared part comes first, as in the cache's digests; another order here would make them
    // stand for a message other than the one verified.
    message.insert(message.end(), input.begin(), input.end());
    return message;
}

}  // namespace vorn
