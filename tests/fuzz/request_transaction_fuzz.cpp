// Any bytes as a transaction request's payload, handled as the node handles it: refused with
// Invalid, or admitted to the mempool, which then still forms a valid block on the tip and
// is what the mempool file holds.
#include <cstdlib>

#include "core/chain_state.hpp"
#include "core/errors.hpp"
#include "node/dispatch.hpp"
#include "node/mempool_file.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorn::Node& node = vorn::fuzz::fuzz_node();
    static std::int64_t now = 0;
    // A second apart, so the admission bucket never decides.
    now += 1'000'000'000;
    const std::size_t before = node.mempool.size();
    try {
        vorn::Bytes reply = vorn::dispatch_request(node, 'T', vorn::ByteSpan(data, size), vorn::RequestSource{},
                                                   now, vorn::fuzz::kFuzzWallSeconds);
        // A transaction the mempool already holds is answered the same, and stays once.
        const vorn::Hash512 id =
            vorn::transaction_id(vorn::decode_transaction(vorn::ByteSpan(data, size)));
        if (!reply.empty() || !node.mempool.contains(id) || node.mempool.size() > before + 1)
            std::abort();
    } catch (const vorn::Invalid&) {
        if (node.mempool.size() != before) std::abort();
        return 0;
    }
    if (vorn::load_mempool_file(vorn::mempool_file_path(node.chain_path), vorn::kLocalNet) !=
        node.mempool.transactions())
        std::abort();
    vorn::fuzz::check_mempool_forms_block(node);
    // The seeds' payments would otherwise only ever be admitted once.
    vorn::fuzz::empty_mempool(node);
    return 0;
}
