// Any bytes as a peer's blocks batch: refused with Invalid, or applied; either way the node
// never runs ahead of its journal (what it accepted is on disk and loads back to the same
// tip) and its mempool still forms a valid block on the tip.
#include <cstdlib>

#include "core/errors.hpp"
#include "node/block_production.hpp"
#include "node/miner.hpp"
#include "node/sync.hpp"
#include "storage/chain_file.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorn::Node& node = vorn::fuzz::fuzz_node();
    static std::int64_t now = 0;
    now += 1'000'000'000;
    const vorn::Hash512 tip = node.chain.tip;
    vorn::Hash512 last_block{};
    vorn::UnprovenBranches unproven;
    const vorn::Bytes empty_pool{0, 0, 0, 0};
    try {
        vorn::apply_sync_reply(node, vorn::ByteSpan(data, size), empty_pool, last_block, unproven,
                               now, vorn::fuzz::kFuzzWallSeconds);
    } catch (const vorn::Invalid&) {
    } catch (const vorn::ResourceLimit&) {
    }
    if (node.chain.tip != tip) {
        vorn::ChainState loaded = vorn::open_chain_file(node.chain_path, vorn::kLocalNet);
        if (loaded.tip != node.chain.tip) std::abort();
    }
    vorn::fuzz::check_mempool_forms_block(node);
    return 0;
}
