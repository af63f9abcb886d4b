/*
 * Serialises the accepted blocks of a chain, in their stored order, behind a header with the
 * network, tip and block count, and ends with a SHA3-512 digest of all the bytes before it.
 */
#include "tools/snapshot_encoding.hpp"

#include "core/byte_writer.hpp"
#include "core/digest.hpp"
#include "storage/block_body.hpp"
#include "storage/snapshot_format.hpp"

namespace vorn::tools {

Bytes encode_snapshot(NetworkId network, const Hash512& tip, const std::vector<Block>& blocks) {
    // The writer's limit leaves room for the checksum, which is appended after the writer has
    // given up its bytes.
    ByteWriter writer(kMaxSnapshotBytes - kSnapshotChecksumBytes);
    writer.put_bytes(kSnapshotMagic);
    writer.put_u32(network);
    writer.put_bytes(tip);
    writer.put_u32(std::uint32_t(blocks.size()));
    for (const Block& block : blocks) writer.put_blob(encode_block(block));
    Bytes bytes = std::move(writer).take();
    Hash512 checksum = sha3_512(bytes);
    bytes.insert(bytes.end(), checksum.begin(), checksum.end());
    return bytes;
}

Bytes snapshot_of(const ChainState& state) {
    std::vector<Block> blocks;
    blocks.reserve(state.accepted.size());
    for (const Hash512& id : state.accepted) blocks.push_back(read_block_body(state, id));
    return encode_snapshot(state.network, state.tip, blocks);
}

}  // namespace vorn::tools
