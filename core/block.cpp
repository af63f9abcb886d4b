#include "core/block.hpp"

#include <set>

#include "core/byte_reader.hpp"
#include "core/byte_writer.hpp"
#include "core/digest.hpp"
#include "core/encoding_limits.hpp"
#include "core/errors.hpp"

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
    require(count <= kMaxBlockTransactions, "block transaction count");
    for (std::uint32_t i = 0; i < count; ++i) {
        block.transactions.push_back(decode_transaction(reader.blob_view()));
    }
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

    std::set<Hash512> seen;
    for (const Hash512& txid : txids) require(seen.insert(txid).second, "duplicate transaction");
    std::vector<Hash512> level(txids.begin(), txids.end());

    while (level.size() > 1) {
        std::vector<Hash512> next;
        next.reserve((level.size() + 1) / 2);
        for (std::size_t i = 0; i < level.size(); i += 2) {
            const Hash512& right = level[std::min(i + 1, level.size() - 1)];
            ByteWriter writer(kMaxEncodingBytes);
            writer.put_bytes(as_bytes(kNodeTag));
            writer.put_bytes(level[i]);
            writer.put_bytes(right);
            next.push_back(sha3_512(std::move(writer).take()));
        }
        level = std::move(next);
    }
    return level.front();
}

}  // namespace vorn
