// Any bytes: decoding either fails with Invalid or yields a block whose encoding is exactly
// the input, which a chain state then judges without crashing.
#include <cstdlib>

#include "core/block.hpp"
#include "core/chain_state.hpp"
#include "core/errors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static vorn::ChainState state(vorn::kLocalNet, vorn::ChainLimits{});
    vorn::ByteSpan input(data, size);
    vorn::Block block;
    try {
        block = vorn::decode_block(input);
    } catch (const vorn::Invalid&) {
        return 0;
    }
    vorn::Bytes again = vorn::encode_block(block);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
    try {
        vorn::ChainState copy = state;
        vorn::accept_block(copy, block);
    } catch (const vorn::Invalid&) {
    } catch (const vorn::ResourceLimit&) {
    }
    return 0;
}
