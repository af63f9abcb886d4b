/*
 * Decides whether a peer's block may join the chain or only leaves its header in memory. A block
 * that admits turns down goes to hold, which checks it and adds its work to that of its parent,
 * indexed or held. Once a sum passes the tip's work, the held headers behind it become proven, and
 * admits lets their blocks through when they come again.
 */
#include "node/unproven_branches.hpp"

#include "core/bignum.hpp"
#include "core/errors.hpp"
#include "core/header_rules.hpp"
#include "core/pow.hpp"

namespace vorn {

bool UnprovenBranches::admits(const ChainState& chain, const Header& header,
                              const Hash512& id) const {
    // Asked before the work test, because the early blocks of a proven branch may not outweigh the
    // tip by themselves.
    if (proven_.contains(id)) return true;
    const BlockIndexEntry* parent = chain.index.find(header.prev);
    if (!parent) return false;
    // A zero target has no work; acceptance refuses it with its own message.
    if (header.target == Hash512{}) return true;
    // Strictly greater: against a tip of work 100, a branch reaching 100 is held and one reaching
    // 101 is admitted.
    return numerically_greater(add_work(parent->work_sum, block_work(header.target)),
                               chain.tip_entry().work_sum);
}

bool UnprovenBranches::hold(const ChainState& chain, const Block& block, const Hash512& id) {
    const Header& header = block.header;
    if (held_.contains(id)) return false;
    const HeaderFinder find = [&](const Hash512& wanted) -> const Header* {
        if (const BlockIndexEntry* indexed = chain.index.find(wanted)) return &indexed->header;
        auto found = held_.find(wanted);
        return found == held_.end() ? nullptr : &found->second.header;
    };
    check_header_rules(chain.network, find, header);
    require(merkle_root(block.transactions) == header.merkle_root, "merkle root");

    const BlockIndexEntry* indexed = chain.index.find(header.prev);
    const Bytes& parent_work = indexed ? indexed->work_sum : held_.at(header.prev).work_sum;
    Bytes work_sum = add_work(parent_work, block_work(header.target));
    const bool proves = numerically_greater(work_sum, chain.tip_entry().work_sum);
    // Must follow the sum: eviction may erase the parent that parent_work refers to.
    make_room();
    held_.emplace(id, Held{header, std::move(work_sum)});
    arrival_.push_back(id);
    if (proves) prove_branch(id);
    return true;
}

void UnprovenBranches::forget(const Hash512& id) {
    // Eviction comes through here too, so a proven id that is pushed out loses its admission.
    held_.erase(id);
    proven_.erase(id);
}

bool UnprovenBranches::take_proof() {
    const bool proof = newly_proven_;
    newly_proven_ = false;
    return proof;
}

void UnprovenBranches::make_room() {
    while (held_.size() >= kMaxHeaders && !arrival_.empty()) {
        const Hash512 oldest = arrival_.front();
        arrival_.pop_front();
        forget(oldest);
    }
    // Ids forgotten since they came would otherwise pile up in the arrival order.
    if (arrival_.size() > 2 * kMaxHeaders) {
        std::erase_if(arrival_, [this](const Hash512& id) { return !held_.contains(id); });
    }
}

void UnprovenBranches::prove_branch(const Hash512& id) {
    // Walks back through prev and stops at the first id not held, such as an indexed fork point.
    for (auto held = held_.find(id); held != held_.end();
         held = held_.find(held->second.header.prev)) {
        proven_.insert(held->first);
    }
    newly_proven_ = true;
}

}  // namespace vorn
