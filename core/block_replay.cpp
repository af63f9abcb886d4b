#include "core/block_replay.hpp"

#include <utility>

#include "core/block.hpp"
#include "core/digest.hpp"

namespace vorn {

namespace {

// Decoded blocks held at once are bounded, whatever the record holds.
constexpr std::size_t kGroupBlocks = 256;
constexpr std::size_t kGroupBytes = std::size_t(16) << 20;

// The end of the group that starts at `start`: at least one block.
std::size_t group_end(const std::vector<ByteSpan>& encodings, std::size_t start) {
    std::size_t end = start;
    std::size_t bytes = 0;
    while (end < encodings.size() &&
           (end == start ||
            (end - start < kGroupBlocks && bytes + encodings[end].size() <= kGroupBytes))) {
        bytes += encodings[end].size();
        ++end;
    }
    return end;
}

}  // namespace

PreparedBlock prepare_block(ByteSpan encoding, bool checksum) noexcept {
    PreparedBlock out;
    try {
        out.block = decode_block(encoding);
        out.hashes = hash_block(out.block);
        if (checksum) out.checksum = sha3_512(encoding);
    } catch (...) {
        out.error = std::current_exception();
    }
    return out;
}

void replay_stored_blocks(ChainState& state, const StoredBlocks& blocks, SignatureChecker& workers,
                          const ReplayOptions& options) {
    const std::vector<ByteSpan>& encodings = blocks.encodings;
    std::size_t start = 0;
    bool first = true;
    do {
        const std::size_t end = group_end(encodings, start);
        std::vector<PreparedBlock> group(end - start);
        // Started first, as it is usually the longest task of the group.
        const std::size_t beside = first && options.before_accepting ? 1 : 0;
        workers.run_each(beside + group.size(), [&](std::size_t i) {
            if (i < beside) {
                options.before_accepting();
            } else {
                group[i - beside] = prepare_block(encodings[start + i - beside], options.checksums);
            }
        });
        first = false;
        for (std::size_t i = 0; i < group.size(); ++i) {
            PreparedBlock& prepared = group[i];
            if (prepared.error) std::rethrow_exception(prepared.error);
            // A block that decodes re-encodes to the same bytes, so their length is its size.
            const Hash512 id = accept_block(state, std::move(prepared.block),
                                            encodings[start + i].size(), prepared.hashes, workers);
            if (options.accepted) options.accepted(ReplayedBlock{start + i, id, prepared.checksum});
        }
        start = end;
    } while (start < encodings.size());
    if (blocks.cut_short) std::rethrow_exception(blocks.cut_short);
}

}  // namespace vorn
