// Any bytes as a chain file (journal or snapshot, chosen by the first bytes): the load fails
// with Invalid or ResourceLimit, or yields a chain whose bodies all read back.
#include <string>

#include "core/errors.hpp"
#include "storage/block_body.hpp"
#include "storage/chain_file.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = vorn::fuzz::scratch().file("chain");
    vorn::fuzz::write_file(path, vorn::ByteSpan(data, size));
    try {
        vorn::ChainState state = vorn::open_chain_file(path, vorn::kLocalNet);
        for (const vorn::Hash512& id : state.accepted) vorn::read_block_body(state, id);
    } catch (const vorn::Invalid&) {
    } catch (const vorn::ResourceLimit&) {
    }
    return 0;
}
