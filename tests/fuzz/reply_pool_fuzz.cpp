// Any bytes as a peer's pool reply after an empty batch: refused with Invalid, or its
// admissible transactions taken in; the mempool stays a valid block on the tip, within its
// limits, and matches its file.
#include <cstdlib>

#include "core/errors.hpp"
#include "node/block_production.hpp"
#include "node/mempool_file.hpp"
#include "node/miner.hpp"
#include "node/sync.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorn::Node& node = vorn::fuzz::fuzz_node();
    static std::int64_t now = 0;
    now += 1'000'000'000;
    vorn::Hash512 last_block{};
    vorn::UnprovenBranches unproven;
    const vorn::Bytes no_blocks{0, 0, 0, 0};
    try {
        vorn::apply_sync_reply(node, no_blocks, vorn::ByteSpan(data, size), last_block, unproven,
                               now, vorn::fuzz::kFuzzWallSeconds);
    } catch (const vorn::Invalid&) {
    }
    if (node.mempool.size() > vorn::kMaxMempoolTransactions) std::abort();
    if (vorn::load_mempool_file(vorn::mempool_file_path(node.chain_path), vorn::kLocalNet) !=
        node.mempool.transactions())
        std::abort();
    vorn::fuzz::check_mempool_forms_block(node);
    // The seeds' payments would otherwise only ever be admitted once.
    vorn::fuzz::empty_mempool(node);
    return 0;
}
