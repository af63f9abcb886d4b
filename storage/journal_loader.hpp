#pragma once

#include <string_view>

#include "core/chain_state.hpp"
#include "storage/journal_files.hpp"
#include "storage/load_progress.hpp"

namespace vorn {

// Replays the journal at `path`, and every continuation file after it, from genesis through
// full validation, frame by frame, and returns the chain with its journal cursor (whose
// offsets are journal positions in the last file). Block bodies are not kept: each entry
// records where its encoding lies in the chain's files, which serve them from then on. What
// a crash during an append leaves after the last committed frame of the last file is
// ignored: a frame cut short, a tail of zero bytes, or a last frame whose commit marker is
// all zero. Anything else that does not check out stops the load with its own message; a
// committed frame is never dropped. In a chain of several files the message names the file
// ("journal file torn" for an earlier file with anything after its last committed frame,
// "journal continuation does not follow" for a continuation that names another place, size
// or digest); a missing continuation throws MissingJournalFile. Signatures are verified by
// `signatures`, one by one without it; `observer` hears of each frame replayed.
// `limits` are the budgets of the state it builds.
ChainState load_journal(std::string_view path, NetworkId network, SignatureChecker& signatures,
                        const LoadObserver& observer = {}, const ChainLimits& limits = {});
ChainState load_journal(std::string_view path, NetworkId network,
                        const LoadObserver& observer = {});

// Replays, onto a state whose journal cursor names where it stands in the chain at `path`
// (a state loaded from the chain's state store), the frames committed after that position
// in its file and the files after it, with the same checks and the same tolerance of a
// crashed append as load_journal. The position's own file missing is MissingJournalFile.
void replay_journal_tail(ChainState& state, std::string_view path, SignatureChecker& signatures,
                         const LoadObserver& observer = {});

// Whether the chain at `path` is one of `network` in which a committed frame ends at the
// journal position `offset` with the running digest `digest` (a file header's digest at
// that header's end). The
// digests chain every frame to all before it, so a match proves the file holds exactly the
// frames that led to that digest. Never throws for what it finds in the file.
bool is_committed_frame_end(std::string_view path, NetworkId network, std::uint64_t offset,
                            const Hash512& digest);

// Whether files 2 to `last` of the chain at `path` each begin with the header that names the
// file before it as it now is: this network, its own place, that file's size and the running
// digest its last committed frame ends with. O(1) a file; a chain with missing files throws
// MissingJournalFile. Nothing else throws for what it finds.
bool journal_files_linked(std::string_view path, NetworkId network, std::uint32_t last);

}  // namespace vorn
