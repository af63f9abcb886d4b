// Any bytes as the body of a snapshot file, sealed with its checksum first so the fuzzer
// explores what lies behind it: header, tip and blocks. The load fails with Invalid or
// ResourceLimit, or yields a chain whose bodies all read back, at the tip the file names.
#include <cstdlib>
#include <string>

#include "core/digest.hpp"
#include "core/errors.hpp"
#include "storage/block_body.hpp"
#include "storage/chain_file.hpp"
#include "storage/snapshot_format.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = vorn::fuzz::scratch().file("snapshot");
    vorn::Bytes file(data, data + size);
    const vorn::Hash512 checksum = vorn::sha3_512(file);
    file.insert(file.end(), checksum.begin(), checksum.end());
    vorn::fuzz::write_file(path, file);
    try {
        vorn::ChainState state = vorn::open_chain_file(path, vorn::kLocalNet);
        for (const vorn::Hash512& id : state.accepted) vorn::read_block_body(state, id);
        // The tip is the id the header names, after magic and version (5) and network (4).
        const bool snapshot =
            size >= 5 && std::equal(vorn::kSnapshotMagic.begin(), vorn::kSnapshotMagic.end(), data);
        if (snapshot && (size < 73 || !std::equal(state.tip.begin(), state.tip.end(), data + 9)))
            std::abort();
    } catch (const vorn::Invalid&) {
    } catch (const vorn::ResourceLimit&) {
    }
    return 0;
}
