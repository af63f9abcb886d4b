#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <span>
#include <vector>

#include "core/block.hpp"
#include "core/block_hashes.hpp"
#include "core/bytes.hpp"
#include "core/chain_state.hpp"
#include "core/signature_check.hpp"

namespace vorn {

// Replaying stored blocks (a journal frame, a snapshot). Decoding a block, hashing its
// transactions and checksumming its bytes need nothing of the chain, so they are done for a
// group of blocks at a time on all of the checker's threads; the blocks are then accepted
// one by one in their order. Whatever decoding a block throws is raised when that block's
// turn comes, so a replay fails with the message, and after the blocks, that accepting them
// one at a time would give.

// Encoded blocks as sliced out of a stored record, and what ended the slicing early: it is
// raised once every block before it has been accepted.
struct StoredBlocks {
    std::vector<ByteSpan> encodings;
    std::exception_ptr cut_short;
};

// A block decoded and hashed ahead of its turn to be accepted.
struct PreparedBlock {
    Block block;
    BlockHashes hashes;
    // SHA3-512 of the block's bytes when asked for, else zero.
    Hash512 checksum{};
    // What decoding or hashing threw; the block's turn raises it.
    std::exception_ptr error;
};

// Needs nothing of the chain and throws nothing, so that any number run at once, one a
// thread.
PreparedBlock prepare_block(ByteSpan encoding, bool checksum) noexcept;

// The same for consecutive blocks on all of the workers, a few blocks a task so that their
// messages (checksums beside checksums) fill the Keccak lanes together. `beside`, when
// given, runs as one more task, started first; what it throws is raised once every task is
// done (or skipped), as run_each raises it.
std::vector<PreparedBlock> prepare_blocks(std::span<const ByteSpan> encodings, bool checksum,
                                          SignatureChecker& workers,
                                          const std::function<void()>& beside = {});

struct ReplayedBlock {
    std::size_t index = 0;
    Hash512 id{};
    // SHA3-512 of the block's bytes when the replay was asked for checksums, else zero.
    Hash512 checksum{};
};

struct ReplayOptions {
    bool checksums = false;
    // Runs beside the preparation of the first group; what it throws ends the replay before
    // any block is accepted. The record's own integrity check goes here.
    std::function<void()> before_accepting;
    std::function<void(const ReplayedBlock&)> accepted;
};

void replay_stored_blocks(ChainState& state, const StoredBlocks& blocks, SignatureChecker& workers,
                          const ReplayOptions& options);

}  // namespace vorn
