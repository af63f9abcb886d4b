#include "core/block_replay.hpp"

#include <algorithm>
#include <utility>

#include "core/block.hpp"
#include "core/errors.hpp"
#include "core/keccak.hpp"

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

// Blocks prepared by one task: as many as the widest path has lanes, so that their
// checksums, usually the longest messages, run side by side.
constexpr std::size_t kChunkBlocks = kMaxKeccakPathWidth;

// Decodes the blocks and hashes all their messages together; each block's fault stays with
// that block, and a failure of the hashing itself with every block not already failed.
void prepare_consecutive(std::span<const ByteSpan> encodings, bool checksum,
                         std::span<PreparedBlock> out) noexcept {
    try {
        HashBatch batch;
        for (std::size_t i = 0; i < encodings.size(); ++i) {
            try {
                out[i].block = decode_block(encodings[i]);
                batch.add_block(out[i].block, out[i].hashes);
                if (checksum) batch.add(encodings[i], out[i].checksum);
            } catch (...) {
                out[i].error = std::current_exception();
            }
        }
        batch.hash();
        // Hashing too, and needing nothing of the chain: done here, it leaves the accepting
        // thread.
        for (PreparedBlock& prepared : out) {
            if (prepared.error) continue;
            try {
                prepared.hashes.merkle_root = merkle_root_of_ids(prepared.hashes.txids);
            } catch (const Invalid&) {
                // Repeated ids: the block's acceptance raises it where its rule is due.
            }
        }
    } catch (...) {
        for (PreparedBlock& prepared : out) {
            if (!prepared.error) prepared.error = std::current_exception();
        }
    }
}

// Prepares the blocks a group at a time and accepts them in their order.
void replay_groups(ChainState& state, const std::vector<ByteSpan>& encodings,
                   SignatureChecker& workers, const ReplayOptions& options) {
    for (std::size_t start = 0; start < encodings.size();) {
        const std::size_t end = group_end(encodings, start);
        std::vector<PreparedBlock> group = prepare_blocks(
            std::span(encodings).subspan(start, end - start), options.checksums, workers);
        for (std::size_t i = 0; i < group.size(); ++i) {
            PreparedBlock& prepared = group[i];
            if (prepared.error) std::rethrow_exception(prepared.error);
            // A block that decodes re-encodes to the same bytes, so their length is its size.
            const Hash512 id = accept_block(state, std::move(prepared.block),
                                            encodings[start + i].size(), prepared.hashes, workers);
            if (options.accepted) options.accepted(ReplayedBlock{start + i, id, prepared.checksum});
        }
        start = end;
    }
}

}  // namespace

PreparedBlock prepare_block(ByteSpan encoding, bool checksum) noexcept {
    PreparedBlock out;
    prepare_consecutive(std::span(&encoding, 1), checksum, std::span(&out, 1));
    return out;
}

std::vector<PreparedBlock> prepare_blocks(std::span<const ByteSpan> encodings, bool checksum,
                                          SignatureChecker& workers) {
    std::vector<PreparedBlock> prepared(encodings.size());
    const std::size_t chunks = (encodings.size() + kChunkBlocks - 1) / kChunkBlocks;
    workers.run_each(chunks, [&](std::size_t chunk) {
        const std::size_t start = chunk * kChunkBlocks;
        const std::size_t count = std::min(kChunkBlocks, encodings.size() - start);
        prepare_consecutive(encodings.subspan(start, count), checksum,
                            std::span(prepared).subspan(start, count));
    });
    return prepared;
}

void replay_stored_blocks(ChainState& state, const StoredBlocks& blocks, SignatureChecker& workers,
                          const ReplayOptions& options) {
    const std::shared_ptr<SideTask> check =
        options.record_check ? workers.start_beside(options.record_check) : nullptr;
    try {
        replay_groups(state, blocks.encodings, workers, options);
    } catch (...) {
        // Also keeps what the check reads alive until it is done.
        if (check) check->wait();
        throw;
    }
    if (check) check->wait();
    if (blocks.cut_short) std::rethrow_exception(blocks.cut_short);
}

}  // namespace vorn
