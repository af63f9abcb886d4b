#pragma once

#include <string_view>

#include "core/chain_state.hpp"

namespace vorn {

// Replays every block of the snapshot at `path` through full validation. Unlike a journal
// load, the bodies stay in memory and the state remembers the file as its source path, so
// the node's first journal write may replace it. Signatures are verified by `signatures`;
// without it, one by one.
ChainState load_snapshot(std::string_view path, NetworkId network, SignatureChecker& signatures);
ChainState load_snapshot(std::string_view path, NetworkId network);

}  // namespace vorn
