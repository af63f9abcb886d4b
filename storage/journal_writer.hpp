#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/chain_state.hpp"
#include "storage/journal_format.hpp"

namespace vorn {

// How large the writer lets frames and files grow: the format's limits unless a test asks
// for less, so that files fill up without writing a gigabyte.
struct JournalWriteLimits {
    std::uint64_t max_payload_bytes = kMaxPayloadBytes;
    std::uint64_t max_file_bytes = kMaxJournalBytes;
};

// Brings the journal at `path` up to date with `state` in committed frames.
//
// When the state was loaded from or last written to `path` the frames are appended at the
// committed end (nothing is written when nothing changed); otherwise a complete new
// journal replaces the file atomically, which is allowed only where nothing exists yet or
// over the snapshot the state was loaded from. The blocks to write go into one frame, or
// into several chained frames when they exceed one frame's payload limit; each frame
// records the tip that loading the journal up to its end yields, so a journal cut after
// any committed frame still loads. After a successful write the stored bodies are dropped
// from memory; after a failed one the state is exactly as it was, though an append that
// failed after its first frame may have left earlier frames committed in the file (or a
// new continuation file, which the next load follows), and a failed replacement may
// already have put the new journal in place (see replace_file_atomically).
//
// A frame that would take its file past the file limit goes into a new continuation file
// (journal_format.hpp), put in place with its header before the frame is written, after the
// full file has been cut back to its last committed frame. A new journal spanning several
// files puts its continuations in place before CHAIN. Frames are cut small enough to fit a
// fresh continuation file.
void persist_journal(ChainState& state, std::string_view path);
void persist_journal(ChainState& state, std::string_view path, const JournalWriteLimits& limits);

// The same with frames cut at `max_payload_bytes` (at most the format's limit), so that
// chaining can be exercised without writing 64 MiB.
void persist_journal(ChainState& state, std::string_view path, std::uint64_t max_payload_bytes);

// How a batch of block records of the given encoded sizes, in order, is cut into
// consecutive frames whose payload stays within `max_payload_bytes`: the number of records
// in each frame, filled greedily. Never empty: a batch without blocks is one frame without
// blocks. "journal frame limit" when one record cannot fit into a frame of its own.
std::vector<std::size_t> plan_frames(std::span<const std::uint64_t> block_sizes,
                                     std::uint64_t max_payload_bytes = kMaxPayloadBytes);

// Writes `frame` (a complete frame as encode_frame builds it) into the existing journal at
// `offset`, cutting off whatever lies beyond it, provided the file still has
// `expected_size` bytes. Everything before the commit marker is flushed to the device
// first and the marker after it, so a crash leaves at worst a frame whose marker is
// missing or zero, which the next load ignores. A failure after the size check may leave
// such a partial frame.
void append_journal_frame(std::string_view path, ByteSpan frame, std::uint64_t expected_size,
                          std::uint64_t offset);

}  // namespace vorn
