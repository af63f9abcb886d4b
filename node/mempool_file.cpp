/*
 * Turns a list of transactions into the checksummed byte image of the mempool file, and turns such
 * bytes back into the list in the same order. Both directions hold the list to the same limits on
 * count, bytes, kind and duplicates, so an image that encodes also meets the decoder's limits.
 * Loading only adds a bounded read in front of decoding.
 */
#include "node/mempool_file.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "core/byte_reader.hpp"
#include "core/byte_writer.hpp"
#include "core/digest.hpp"
#include "core/errors.hpp"
#include "core/genesis.hpp"
#include "storage/checksummed_file.hpp"
#include "storage/private_file.hpp"

namespace vorn {

namespace {

// The version byte is part of the compared array, so a file of another version fails the format
// check before a later field is read.
constexpr std::array<std::uint8_t, 5> kMempoolMagic = {'V', 'R', 'M', 'P', 0x01};

bool is_normal(const Transaction& tx) {
    return tx.coinbase_height == 0 && !tx.inputs.empty();
}

}  // namespace

std::string mempool_file_path(std::string_view chain_path) {
    return std::string(chain_path) + ".mempool";
}

Bytes encode_mempool_file(NetworkId network, const std::vector<Transaction>& transactions) {
    require(transactions.size() <= kMaxMempoolTransactions, "mempool file transaction count");
    ByteWriter writer(kMempoolFileMaxBytes);
    writer.put_bytes(kMempoolMagic);
    writer.put_u32(network);
    writer.put_bytes(genesis_id(network));
    writer.put_u32(std::uint32_t(transactions.size()));
    std::set<Hash512> seen;
    // Stays at or below kMaxMempoolBytes, so the subtraction in the check below cannot wrap. With
    // 3,999,000 bytes used, an encoding of 1,000 still passes and one of 1,001 fails.
    std::size_t total = 0;
    for (const Transaction& tx : transactions) {
        require(is_normal(tx), "mempool file normal transaction");
        require(seen.insert(transaction_id(tx)).second, "duplicate mempool file transaction");
        Bytes encoded = encode_transaction(tx, true);
        require(encoded.size() <= kMaxMempoolBytes - total, "mempool file byte budget");
        total += encoded.size();
        writer.put_blob(encoded);
    }
    Bytes bytes = std::move(writer).take();
    append_file_checksum(bytes);
    return bytes;
}

std::vector<Transaction> decode_mempool_file(NetworkId network, ByteSpan bytes) {
    // The minimum is an empty pool: 5 + 4 + 64 + 4 bytes up to the count, then 64 of checksum, 141
    // in all.
    require(bytes.size() >= kMempoolFileMinBytes && bytes.size() <= kMempoolFileMaxBytes,
            "mempool file size");
    const std::optional<ByteSpan> content = checksummed_content(bytes);
    require(content.has_value(), "mempool file checksum");

    ByteReader reader(*content);
    require(reader.fixed<kMempoolMagic.size()>() == kMempoolMagic, "mempool file format");
    require(reader.u32() == network, "mempool file network");
    require(reader.fixed<64>() == genesis_id(network), "mempool file genesis");
    std::uint32_t count = reader.u32();
    require(count <= kMaxMempoolTransactions, "mempool file transaction count");

    std::vector<Transaction> transactions;
    std::set<Hash512> seen;
    std::size_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        require(reader.remaining() >= 4, "truncated mempool file");
        std::uint32_t length = reader.u32();
        // The length is untrusted until it has passed both the budget and the bytes that remain;
        // only then is it added and read.
        require(length <= kMaxMempoolBytes - total, "mempool file byte budget");
        require(reader.remaining() >= length, "truncated mempool file");
        total += length;
        Transaction tx = decode_transaction(reader.bytes(length));
        require(is_normal(tx), "mempool file normal transaction");
        require(seen.insert(transaction_id(tx)).second, "duplicate mempool file transaction");
        transactions.push_back(std::move(tx));
    }
    // Without this, a count smaller than the records present would silently drop the rest.
    require(reader.remaining() == 0, "mempool file trailing bytes");
    return transactions;
}

std::vector<Transaction> load_mempool_file(std::string_view path, NetworkId network) {
    return decode_mempool_file(network, read_whole_file(path, kMempoolFileMaxBytes));
}

}  // namespace vorn
