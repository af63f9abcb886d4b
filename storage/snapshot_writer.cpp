/*
 * Builds a snapshot in memory in the field order the loader reads, with the checksum appended last
 * because it covers everything before it.
 */
#include "storage/snapshot_writer.hpp"

#include "core/byte_writer.hpp"
#include "storage/block_body.hpp"
#include "storage/checksummed_file.hpp"
#include "storage/snapshot_format.hpp"

namespace vorn {

Bytes encode_snapshot(NetworkId network, const Hash512& tip, const std::vector<Block>& blocks) {
    // The limit leaves room for the checksum, so that the finished file still fits the loader's
    // size limit.
    ByteWriter writer(kMaxSnapshotBytes - kFileChecksumBytes);
    writer.put_bytes(kSnapshotMagic);
    writer.put_u32(network);
    writer.put_bytes(tip);
    writer.put_u32(std::uint32_t(blocks.size()));
    for (const Block& block : blocks) writer.put_blob(encode_block(block));
    Bytes bytes = std::move(writer).take();
    append_file_checksum(bytes);
    return bytes;
}

Bytes snapshot_of(const ChainState& state) {
    std::vector<Block> blocks;
    blocks.reserve(state.accepted.size());
    // Acceptance order is kept; the bodies are all in memory together before encoding starts.
    for (std::uint64_t i = 0; i < state.accepted.size(); ++i) {
        blocks.push_back(read_block_body(state, state.accepted[i]));
    }
    return encode_snapshot(state.network, state.tip, blocks);
}

}  // namespace vorn
