#include "node/block_serving.hpp"

#include <algorithm>

#include "core/byte_reader.hpp"
#include "core/byte_writer.hpp"
#include "core/errors.hpp"
#include "storage/block_body.hpp"

namespace vorn {

const Node::ActiveChainCache& active_chain(Node& node) {
    Node::ActiveChainCache& cache = node.active_chain_cache;
    const ChainState& chain = node.chain;
    if (cache.valid && cache.tip == chain.tip) return cache;
    cache.ids.clear();
    cache.heights.clear();
    Hash512 id = chain.tip;
    while (true) {
        cache.ids.push_back(id);
        const Header& header = chain.index.at(id).header;
        if (header.height == 0) break;
        id = header.prev;
    }
    std::reverse(cache.ids.begin(), cache.ids.end());
    for (std::uint64_t height = 0; height < cache.ids.size(); ++height) {
        cache.heights.emplace(cache.ids[height], height);
    }
    cache.tip = chain.tip;
    cache.valid = true;
    return cache;
}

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

    const Node::ActiveChainCache& chain = active_chain(node);
    auto known = std::find_if(locator.begin(), locator.end(),
                              [&](const Hash512& id) { return chain.heights.contains(id); });
    require(known != locator.end(), "no common genesis");

    ByteWriter reply(kMaxBatchBytes);
    reply.put_u32(0);
    std::uint32_t written = 0;
    for (std::uint64_t height = chain.heights.at(*known) + 1;
         height < chain.ids.size() && written < kMaxBatchBlocks; ++height) {
        Bytes encoded = encode_block(read_block_body(node.chain, chain.ids[height]));
        if (reply.size() + 4 + encoded.size() > kMaxBatchBytes) break;
        reply.put_blob(encoded);
        ++written;
    }
    Bytes bytes = std::move(reply).take();
    for (int i = 0; i < 4; ++i) bytes[i] = std::uint8_t(written >> (8 * i));
    return bytes;
}

}  // namespace vorn
