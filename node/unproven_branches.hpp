#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <set>

#include "core/block.hpp"
#include "core/chain_state.hpp"

namespace vorn {

// The headers of one peer's branches that have not shown more work than the active tip.
// Their blocks are not stored: a block joins the chain only when its branch, counted
// through it, has strictly more work than the tip (so it becomes the tip at once), or when
// a header of a held branch brought that branch past the tip's work (the branch is proven,
// and its blocks are fetched again and accepted in order). Anything else a peer sends costs
// this node one header in memory, never a chain budget or a journal byte: to make the node
// store a block, a branch must carry more proven work than the whole active chain.
// Used by the serve loop's thread alone.
class UnprovenBranches {
public:
    // Headers kept at most; the oldest goes first when a new one needs room. A branch that
    // forks this many blocks below the tip cannot be proven from one peer (on mainnet that
    // is four weeks of blocks; at about 300 bytes a header, 8 peers hold under 10 MiB).
    static constexpr std::size_t kMaxHeaders = 4096;

    // Whether the block with `header` (id `id`, not in the chain's index) is to be accepted
    // now: its parent is indexed and the block brings more work than the tip, or its branch
    // has been proven.
    bool admits(const ChainState& chain, const Header& header, const Hash512& id) const;

    // Keeps the header of a block that is not admitted, after the header rules of
    // acceptance (over the index and the headers held here) and the block's merkle root,
    // which raise their own messages: a peer that sends a block that is plainly invalid
    // fails, whatever its branch. Returns whether the header was new. When its branch now
    // has more work than the tip, the branch is proven: its held headers are admitted from
    // then on.
    bool hold(const ChainState& chain, const Block& block, const Hash512& id);

    // The block was accepted: its header is no longer held.
    void forget(const Hash512& id);

    // Whether a branch was proven since the last call: the peer is then asked again from the
    // fork, so that the proven blocks come back.
    bool take_proof();

    std::size_t size() const { return held_.size(); }

private:
    struct Held {
        Header header;
        Bytes work_sum;
    };

    void make_room();
    void prove_branch(const Hash512& id);

    std::map<Hash512, Held> held_;
    // Held ids in the order they came, for making room; may name ids held no longer.
    std::deque<Hash512> arrival_;
    std::set<Hash512> proven_;
    bool newly_proven_ = false;
};

}  // namespace vorn
