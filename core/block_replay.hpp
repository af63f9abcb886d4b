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
// transactions and checksumming its bytes need nothing of the chain, so they are done a few
// blocks at a time, ahead of the block being accepted, by whichever of the checker's threads
// has nothing else to do; the blocks are accepted one by one in their order. Whatever
// decoding a block throws is raised when that block's turn comes, so a replay fails with the
// message, and after the blocks, that accepting them one at a time would give.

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
// messages (checksums beside checksums) fill the Keccak lanes together.
std::vector<PreparedBlock> prepare_blocks(std::span<const ByteSpan> encodings, bool checksum,
                                          SignatureChecker& workers);

struct ReplayedBlock {
    std::size_t index = 0;
    Hash512 id{};
    // SHA3-512 of the block's bytes when the replay was asked for checksums, else zero.
    Hash512 checksum{};
};

struct ReplayOptions {
    bool checksums = false;
    // The record's own integrity check, started by the caller (start_beside on the same
    // checker) before the replay: it is one long hash, which no other thread can share, so
    // it runs on a worker of its own beside the whole replay, and the replay returns only
    // once it is done. When it fails, its failure is what the replay raises, whatever the
    // blocks did: a record that is not whole explains anything its blocks fail. A checker
    // without threads runs it as it is started, and then nothing is accepted.
    std::shared_ptr<SideTask> record_check;
    std::function<void(const ReplayedBlock&)> accepted;
};

void replay_stored_blocks(ChainState& state, const StoredBlocks& blocks, SignatureChecker& workers,
                          const ReplayOptions& options);

}  // namespace vorn
