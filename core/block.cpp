/*
 * Serialises blocks and computes the Merkle root over their transaction ids. Encoding and decoding
 * enforce the same limits on transaction count and total bytes, so a block over either is refused
 * in both directions. The root is built level by level from the ids, each level's nodes being
 * hashed as one batch, until a single digest is left.
 */
#include "core/block.hpp"

#include <algorithm>
#include <vector>

#include "core/byte_reader.hpp"
#include "core/byte_writer.hpp"
#include "core/digest.hpp"
#include "core/encoding_limits.hpp"
#include "core/errors.hpp"
#include "core/hash_lanes.hpp"

namespace vorn {

Bytes encode_block(const Block& block) {
    require(block.transactions.size() <= kMaxBlockTransactions, "block transaction count");
    ByteWriter writer(kMaxEncodingBytes);
    writer.put_bytes(encode_header(block.header));
    writer.put_u32(std::uint32_t(block.transactions.size()));
    for (const Transaction& tx : block.transactions) {
        writer.put_blob(encode_transaction(tx, true));
    }
    require(writer.size() <= kMaxEncodingBytes, "block byte limit");
    return std::move(writer).take();
}

Block decode_block(ByteSpan bytes) {
    require(bytes.size() <= kMaxEncodingBytes, "block byte limit");
    ByteReader reader(bytes);
    Block block;
    block.header = read_header(reader);
    std::uint32_t count = reader.u32();
    // Checked before the loop, so a count read from the input cannot drive more than
    // kMaxBlockTransactions rounds.
    require(count <= kMaxBlockTransactions, "block transaction count");
    for (std::uint32_t i = 0; i < count; ++i) {
        block.transactions.push_back(decode_transaction(reader.blob_view()));
    }
    // Bytes after the last transaction are refused, so a block cannot carry trailing data.
    reader.expect_end();
    return block;
}

Hash512 merkle_root(const std::vector<Transaction>& transactions) {
    std::vector<Hash512> txids;
    txids.reserve(transactions.size());
    for (const Transaction& tx : transactions) txids.push_back(transaction_id(tx));
    return merkle_root_of_ids(txids);
}

Hash512 merkle_root_of_ids(std::span<const Hash512> txids) {
    if (txids.empty()) return sha3_512(as_bytes(kEmptyTag));

    std::vector<Hash512> level(txids.begin(), txids.end());
    // Because an odd last digest is paired with itself, the ids a, b, c and a, b, c, c would share
    // one root; refusing repeats rules that out. The sort works on a copy, since the leaves must
    // keep block order.
    std::vector<Hash512> sorted = level;
    std::sort(sorted.begin(), sorted.end());
    require(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end(),
            "duplicate transaction");

    // A level's nodes need nothing of each other, so they are hashed together in the lanes.
    constexpr std::size_t kNodeBytes = kNodeTag.size() + 2 * sizeof(Hash512);
    std::vector<std::uint8_t> preimages;
    std::vector<ByteSpan> messages;
    while (level.size() > 1) {
        const std::size_t nodes = (level.size() + 1) / 2;
        // Sized before any span is taken, because the messages point into this buffer and a later
        // resize could move it.
        preimages.resize(nodes * kNodeBytes);
        messages.clear();
        for (std::size_t i = 0; i < nodes; ++i) {
            const Hash512& left = level[2 * i];
            // With five digests, node 2 takes index 4 on both sides, and the levels shrink from 5
            // to 3, 2 and 1.
            const Hash512& right = level[std::min(2 * i + 1, level.size() - 1)];
            std::uint8_t* node = preimages.data() + i * kNodeBytes;
            std::copy(kNodeTag.begin(), kNodeTag.end(), node);
            std::copy(left.begin(), left.end(), node + kNodeTag.size());
            std::copy(right.begin(), right.end(), node + kNodeTag.size() + left.size());
            messages.push_back(ByteSpan(node, kNodeBytes));
        }
        std::vector<Hash512> next(nodes);
        sha3_512_lanes(messages, next);
        level = std::move(next);
    }
    // A lone transaction skips the loop, so its id is itself the root.
    return level.front();
}

}  // namespace vorn
