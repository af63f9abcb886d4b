/*
 * Answers a peer's block locator with the consecutive active-chain blocks that follow the first id
 * it shares with this node, bounded by count and by bytes.
 */
#include "node/block_serving.hpp"

#include <algorithm>

#include "core/byte_reader.hpp"
#include "core/byte_writer.hpp"
#include "core/errors.hpp"
#include "storage/block_body.hpp"

namespace vorn {

Bytes serve_blocks(Node& node, ByteSpan request) {
    ByteReader reader(request);
    require(reader.remaining() >= 4, "truncated network payload");
    std::uint32_t count = reader.u32();
    require(count >= 1 && count <= net::frame_format::kMaxLocatorIds, "locator count");
    std::vector<Hash512> locator;
    for (std::uint32_t i = 0; i < count; ++i) {
        require(reader.remaining() >= 64, "truncated network payload");
        locator.push_back(reader.fixed<64>());
    }
    require(reader.remaining() == 0, "trailing network payload");

    ChainState& chain = node.chain;
    // The first match in the sender's order wins, not the highest block, so the order of the
    // locator decides where the batch starts.
    auto known = std::find_if(locator.begin(), locator.end(),
                              [&](const Hash512& id) { return on_active_chain(chain, id); });
    require(known != locator.end(), "no common genesis");

    ByteWriter reply(kMaxBatchBytes);
    // Holds the place of the count, which is known only after the loop.
    reply.put_u32(0);
    std::uint32_t written = 0;
    for (std::uint64_t height = chain.entry(*known).header.height + 1; written < kMaxBatchBlocks;
         ++height) {
        const std::optional<Hash512> id = active_block_at(chain, height);
        if (!id) break;
        Bytes encoded = encode_block(read_block_body(chain, *id));
        // The 4 is the record's length prefix. A block that does not fit ends the batch instead of
        // being skipped, so the reply has no gaps.
        if (reply.size() + 4 + encoded.size() > kMaxBatchBytes) break;
        reply.put_blob(encoded);
        ++written;
    }
    // A peer catching up reads old blocks one batch after another: their entries leave
    // memory again rather than piling up until the next block is stored.
    trim_index(chain);
    Bytes bytes = std::move(reply).take();
    // Little-endian: a batch of 3 blocks starts with the bytes 3, 0, 0, 0.
    for (int i = 0; i < 4; ++i) bytes[i] = std::uint8_t(written >> (8 * i));
    return bytes;
}

}  // namespace vorn
