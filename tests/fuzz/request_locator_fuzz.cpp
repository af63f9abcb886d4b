// Any bytes as a blocks request's payload: refused with Invalid, or answered with a batch of
// at most 32 blocks of the active chain that follow one another and fit one frame.
#include <cstdlib>

#include "core/byte_reader.hpp"
#include "core/errors.hpp"
#include "node/block_serving.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorn::Node& node = vorn::fuzz::fuzz_node();
    vorn::Bytes reply;
    try {
        reply = vorn::serve_blocks(node, vorn::ByteSpan(data, size));
    } catch (const vorn::Invalid&) {
        return 0;
    }
    if (reply.size() > vorn::kMaxBatchBytes) std::abort();
    vorn::ByteReader reader(reply);
    const std::uint32_t count = reader.u32();
    if (count > vorn::kMaxBatchBlocks) std::abort();
    vorn::Hash512 previous{};
    for (std::uint32_t i = 0; i < count; ++i) {
        vorn::Block block = vorn::decode_block(reader.bytes(reader.u32()));
        if (i > 0 && block.header.prev != previous) std::abort();
        previous = vorn::block_id(block.header);
        if (!node.chain.index.contains(previous)) std::abort();
    }
    if (reader.remaining() != 0) std::abort();
    return 0;
}
