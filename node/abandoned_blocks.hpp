#pragma once

#include <vector>

#include "core/chain_state.hpp"

namespace vorn {

// What a move of the tip away from `old_tip` left behind: the blocks of the old branch that
// the active branch no longer holds, newest first, and the block both branches share.
// Nothing is left behind when the new tip extends the old one.
struct AbandonedBlocks {
    std::vector<Hash512> newest_first;
    Hash512 fork;
};

AbandonedBlocks abandoned_blocks(const ChainState& chain, const Hash512& old_tip);

}  // namespace vorn
