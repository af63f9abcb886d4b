#pragma once

#include <cstdint>
#include <string_view>

#include "core/chain_state.hpp"

namespace vorn {

// Brings the journal at `path` up to date with `state` in one committed frame.
//
// When the state was loaded from or last written to `path` the frame is appended at the
// committed end (nothing is written when nothing changed); otherwise a complete new
// journal replaces the file atomically, which is allowed only where nothing exists yet or
// over the snapshot the state was loaded from. After a successful write the stored bodies
// are dropped from memory; after a failed one the state is exactly as it was.
void persist_journal(ChainState& state, std::string_view path);

// Writes `frame` into the existing journal at `offset`, cutting off whatever lies beyond
// it, provided the file still has `expected_size` bytes; flushed to the device before it
// returns. A failure after the size check may leave a partial frame, which the next load
// ignores.
void append_journal_frame(std::string_view path, ByteSpan frame, std::uint64_t expected_size,
                          std::uint64_t offset);

}  // namespace vorn
