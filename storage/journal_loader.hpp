#pragma once

#include <string_view>

#include "core/chain_state.hpp"

namespace vorn {

// Replays the journal at `path` from genesis through full validation, frame by frame,
// and returns the chain with its journal cursor. Block bodies are not kept: each entry
// records where its encoding lies in the journal, which serves them from then on. A frame
// cut short at the end is ignored; anything else that does not check out stops the load
// with its own message.
ChainState load_journal(std::string_view path, NetworkId network);

}  // namespace vorn
