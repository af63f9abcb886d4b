#pragma once

#include <string_view>

#include "core/chain_state.hpp"
#include "storage/load_progress.hpp"

namespace vorn {

// Replays every block of the snapshot at `path` through full validation. Unlike a journal
// load, the bodies stay in memory and the state remembers the file as its source path, so
// the node's first journal write may replace it. Signatures are verified by `signatures`, one
// by one without it; `observer` hears of each block replayed, counted against the snapshot's
// blocks; `limits` are the budgets of the state it builds.
ChainState load_snapshot(std::string_view path, NetworkId network, SignatureChecker& signatures,
                         const LoadObserver& observer = {}, const ChainLimits& limits = {});
ChainState load_snapshot(std::string_view path, NetworkId network,
                         const LoadObserver& observer = {});

}  // namespace vorn
