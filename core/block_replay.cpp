#include "core/block_replay.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <utility>

#include "core/block.hpp"
#include "core/errors.hpp"
#include "core/keccak.hpp"

namespace vorn {

namespace {

// Blocks prepared by one task: as many as the widest path has lanes, so that their
// checksums, usually the longest messages, run side by side.
constexpr std::size_t kChunkBlocks = kMaxKeccakPathWidth;

// Decoded blocks held at once are bounded, whatever the record holds: blocks are prepared
// this far ahead of the one being accepted, and a chunk of large blocks stays a fraction of
// it.
constexpr std::size_t kAheadBlocks = 256;
constexpr std::size_t kAheadBytes = std::size_t(16) << 20;
constexpr std::size_t kChunkBytes = kAheadBytes / 4;

// The end of the chunk that starts at `start`: at least one block.
std::size_t chunk_end(const std::vector<ByteSpan>& encodings, std::size_t start,
                      std::size_t& bytes) {
    std::size_t end = start;
    bytes = 0;
    while (end < encodings.size() &&
           (end == start ||
            (end - start < kChunkBlocks && bytes + encodings[end].size() <= kChunkBytes))) {
        bytes += encodings[end].size();
        ++end;
    }
    return end;
}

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

// Consecutive blocks prepared together, beside the acceptance of the blocks before them.
struct Chunk {
    std::size_t start = 0;
    std::size_t bytes = 0;
    std::vector<PreparedBlock> blocks;
    std::shared_ptr<SideTask> preparing;
};

// Accepts the blocks in their order while the workers prepare those ahead of them in the
// gaps a block's own work leaves them (its rules and bookkeeping run on this thread alone).
class ReplayAhead {
public:
    ReplayAhead(ChainState& state, const std::vector<ByteSpan>& encodings,
                SignatureChecker& workers, const ReplayOptions& options)
        : state_(state), encodings_(encodings), workers_(workers), options_(options) {}
    ReplayAhead(const ReplayAhead&) = delete;
    ReplayAhead& operator=(const ReplayAhead&) = delete;

    // Nothing is left running on the way out, whatever was thrown.
    ~ReplayAhead() {
        for (Chunk& chunk : ahead_) {
            if (chunk.preparing) chunk.preparing->abandon();
        }
    }

    void run() {
        post_more();
        while (!ahead_.empty()) {
            Chunk& chunk = ahead_.front();
            await(chunk);
            accept(chunk);
            ahead_blocks_ -= chunk.blocks.size();
            ahead_bytes_ -= chunk.bytes;
            ahead_.pop_front();
            post_more();
        }
    }

private:
    // Starts preparing chunks until the next would pass the bounds; at least one is ahead.
    void post_more() {
        while (posted_end_ < encodings_.size()) {
            std::size_t bytes = 0;
            const std::size_t end = chunk_end(encodings_, posted_end_, bytes);
            const std::size_t count = end - posted_end_;
            if (!ahead_.empty() &&
                (ahead_blocks_ + count > kAheadBlocks || ahead_bytes_ + bytes > kAheadBytes)) {
                return;
            }
            Chunk& chunk = ahead_.emplace_back();
            chunk.start = posted_end_;
            chunk.bytes = bytes;
            chunk.blocks.resize(count);
            ahead_blocks_ += count;
            ahead_bytes_ += bytes;
            posted_end_ = end;
            // The deque keeps the chunk in place while others come and go around it.
            const std::span<const ByteSpan> encodings =
                std::span(encodings_).subspan(chunk.start, count);
            chunk.preparing = workers_.start_beside([&chunk, encodings, this] {
                prepare_consecutive(encodings, options_.checksums, chunk.blocks);
            });
        }
    }

    // Returns once the chunk is prepared. While a worker still prepares it, this thread
    // prepares chunks after it that no worker has taken rather than wait.
    void await(Chunk& chunk) {
        chunk.preparing->run();
        for (Chunk& later : ahead_) {
            if (chunk.preparing->done()) break;
            if (&later != &chunk) later.preparing->run();
        }
        chunk.preparing->wait();
    }

    void accept(Chunk& chunk) {
        for (std::size_t i = 0; i < chunk.blocks.size(); ++i) {
            PreparedBlock& prepared = chunk.blocks[i];
            const std::size_t index = chunk.start + i;
            if (prepared.error) std::rethrow_exception(prepared.error);
            // A block that decodes re-encodes to the same bytes, so their length is its size.
            const Hash512 id = accept_block(state_, std::move(prepared.block),
                                            encodings_[index].size(), prepared.hashes, workers_);
            if (options_.accepted) options_.accepted(ReplayedBlock{index, id, prepared.checksum});
        }
    }

    ChainState& state_;
    const std::vector<ByteSpan>& encodings_;
    SignatureChecker& workers_;
    const ReplayOptions& options_;
    std::deque<Chunk> ahead_;
    std::size_t posted_end_ = 0;
    std::size_t ahead_blocks_ = 0;
    std::size_t ahead_bytes_ = 0;
};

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
    const std::shared_ptr<SideTask>& check = options.record_check;
    try {
        ReplayAhead(state, blocks.encodings, workers, options).run();
    } catch (...) {
        // Also keeps what the check reads alive until it is done.
        if (check) check->wait();
        throw;
    }
    if (check) check->wait();
    if (blocks.cut_short) std::rethrow_exception(blocks.cut_short);
}

}  // namespace vorn
