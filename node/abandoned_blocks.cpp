/*
 * Finds the block where the old and the active branch meet by following parent links back from
 * both tips, first to equal height and then in step.
 */
#include "node/abandoned_blocks.hpp"

namespace vorn {

AbandonedBlocks abandoned_blocks(const ChainState& chain, const Hash512& old_tip) {
    auto height = [&](const Hash512& id) { return chain.entry(id).header.height; };
    auto parent = [&](const Hash512& id) { return chain.entry(id).header.prev; };
    AbandonedBlocks abandoned;
    Hash512 old_branch = old_tip;
    Hash512 new_branch = chain.tip;
    // With the old tip at height 12, the new one at 10 and the fork at 9, this loop collects 12
    // and 11 and the last loop collects 10.
    while (height(old_branch) > height(new_branch)) {
        abandoned.newest_first.push_back(old_branch);
        old_branch = parent(old_branch);
    }
    while (height(new_branch) > height(old_branch)) new_branch = parent(new_branch);
    while (old_branch != new_branch) {
        abandoned.newest_first.push_back(old_branch);
        old_branch = parent(old_branch);
        new_branch = parent(new_branch);
    }
    abandoned.fork = old_branch;
    return abandoned;
}

}  // namespace vorn
