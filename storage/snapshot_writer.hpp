#pragma once

#include <vector>

#include "core/chain_state.hpp"

namespace vorn {

// A snapshot file of `blocks` (parents before children, genesis left out) with `tip` as
// the chain's tip.
Bytes encode_snapshot(NetworkId network, const Hash512& tip, const std::vector<Block>& blocks);

// Every block the state accepted, in acceptance order, side branches included, and its tip.
Bytes snapshot_of(const ChainState& state);

}  // namespace vorn
