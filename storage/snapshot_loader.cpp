/*
 * Rebuilds a chain state from one snapshot file held whole in memory. The size and checksum are
 * checked before any field is parsed, and the header fields before any record. The records are
 * then replayed in file order, and the stored tip is activated last, once the blocks it may name
 * have been replayed.
 */
#include "storage/snapshot_loader.hpp"

#include <algorithm>
#include <string>

#include "core/block_replay.hpp"
#include "core/byte_reader.hpp"
#include "core/digest.hpp"
#include "core/encoding_limits.hpp"
#include "core/errors.hpp"
#include "storage/checksummed_file.hpp"
#include "storage/private_file.hpp"
#include "storage/snapshot_format.hpp"

namespace vorn {

ChainState load_snapshot(std::string_view path, NetworkId network, SignatureChecker& signatures,
                         const LoadObserver& observer, const ChainLimits& limits) {
    Bytes bytes = read_whole_file(path, kMaxSnapshotBytes,
                                  {"snapshot open", "snapshot file limit", "snapshot read"});

    require(bytes.size() >= kFileChecksumBytes, "snapshot truncated");
    const std::optional<ByteSpan> body = checksummed_content(bytes);
    require(body.has_value(), "snapshot checksum");

    ByteReader reader(*body);
    auto magic = reader.fixed<kSnapshotMagic.size()>();
    require(magic == kSnapshotMagic, "snapshot format");
    require(reader.u32() == network, "snapshot network");
    Hash512 tip = reader.fixed<64>();
    std::uint32_t count = reader.u32();
    // Checked before the reserve below, so that the file's count cannot ask for more than 250,000
    // entries.
    require(count <= kMaxSnapshotBlocks, "snapshot count");

    StoredBlocks blocks;
    try {
        blocks.encodings.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) blocks.encodings.push_back(reader.blob_view());
        reader.expect_end();
    } catch (const Invalid&) {
        // A record that does not parse, or bytes left after the last one, does not end the load
        // here: the error goes to the replay along with the records cut before it.
        blocks.cut_short = std::current_exception();
    }
    ChainState state(network, limits);
    ReplayOptions options;
    // Calling an empty std::function would throw, so the hook is set only for a real observer.
    if (observer) {
        options.accepted = [&](const ReplayedBlock& block) {
            // Both numbers count blocks, not bytes: index 0 of 40 reports 1 of 40.
            observer(LoadProgress{block.index + 1, block.index + 1, count});
        };
    }
    replay_stored_blocks(state, blocks, signatures, options);
    activate_tip(state, tip);
    state.source_path = std::string(path);
    return state;
}

ChainState load_snapshot(std::string_view path, NetworkId network, const LoadObserver& observer) {
    SequentialSignatureChecker signatures;
    return load_snapshot(path, network, signatures, observer);
}

}  // namespace vorn
