#pragma once

#include <string_view>

#include "core/chain_state.hpp"
#include "storage/load_progress.hpp"

namespace vorn {

// Replays the journal at `path` from genesis through full validation, frame by frame,
// and returns the chain with its journal cursor. Block bodies are not kept: each entry
// records where its encoding lies in the journal, which serves them from then on. What a
// crash during an append leaves after the last committed frame is ignored: a frame cut
// short, a tail of zero bytes, or a last frame whose commit marker is all zero. Anything
// else that does not check out stops the load with its own message; a committed frame is
// never dropped. Signatures are verified by `signatures`, one by one without it; `observer`
// hears of each frame replayed.
ChainState load_journal(std::string_view path, NetworkId network, SignatureChecker& signatures,
                        const LoadObserver& observer = {});
ChainState load_journal(std::string_view path, NetworkId network,
                        const LoadObserver& observer = {});

}  // namespace vorn
