/*
 * Serves block entries and acceptance-order ids from memory, falling back to the block store for
 * what memory has let go. rest_on queues newly stored ids in arrivals_, evict takes them from the
 * front, and a later find reads an entry back and queues it again. Deltas have their own queue, so
 * they can leave memory before their entries do. AcceptanceOrder splits at first_held_: ids below
 * it come from the store, the rest from memory.
 */
#include "core/block_index.hpp"

#include "core/errors.hpp"

namespace vorn {

const BlockIndexEntry* BlockIndex::find(const Hash512& id) const {
    auto found = held_.find(id);
    if (found != held_.end()) return &found->second;
    if (!store_) return nullptr;
    std::optional<BlockIndexEntry> stored = store_->stored_entry(id);
    if (!stored) return nullptr;
    // The store returns no delta, so the flag sends readers to stored_delta instead of letting the
    // empty list pass for a block without changes.
    stored->delta_dropped = true;
    arrivals_.push_back(id);
    return &held_.emplace(id, std::move(*stored)).first->second;
}

const BlockIndexEntry& BlockIndex::at(const Hash512& id) const {
    const BlockIndexEntry* entry = find(id);
    require(entry != nullptr, "unknown block");
    return *entry;
}

BlockIndexEntry& BlockIndex::held_entry(const Hash512& id) {
    auto found = held_.find(id);
    require(found != held_.end(), "unknown block");
    return found->second;
}

void BlockIndex::add(const Hash512& id, BlockIndexEntry entry) {
    held_.emplace(id, std::move(entry));
}

void BlockIndex::rest_on(std::shared_ptr<const BlockStore> store,
                         const std::vector<Hash512>& stored) {
    store_ = std::move(store);
    for (const Hash512& id : stored) {
        auto found = held_.find(id);
        if (found == held_.end()) continue;
        arrivals_.push_back(id);
        if (!found->second.delta_dropped) deltas_held_.push_back(id);
    }
}

void BlockIndex::drop_deltas(std::uint64_t& held_deltas, std::uint64_t budget) {
    // With a budget of 100 and 130 held, front deltas of 20 and 25 both go (110, then 85) and the
    // loop stops.
    while (held_deltas > budget && !deltas_held_.empty()) {
        auto found = held_.find(deltas_held_.front());
        deltas_held_.pop_front();
        // An evicted entry already had its delta subtracted by evict, so its name is only
        // discarded.
        if (found == held_.end() || found->second.delta_dropped) continue;
        BlockIndexEntry& entry = found->second;
        held_deltas -= entry.delta.size();
        // Swapping with an empty vector frees the storage, which clear() would keep.
        std::vector<DeltaEntry>().swap(entry.delta);
        entry.delta_dropped = true;
    }
}

void BlockIndex::evict(std::uint64_t budget, const Hash512& keep, std::uint64_t& held_deltas) {
    // Each id is looked at once: `keep` goes to the back, and so does an entry still
    // holding its body, which the journal has yet to take.
    for (std::size_t left = arrivals_.size(); held_.size() > budget && left > 0; --left) {
        // Copied, since pop_front destroys the element a reference would name.
        const Hash512 id = arrivals_.front();
        arrivals_.pop_front();
        auto found = held_.find(id);
        if (found == held_.end()) continue;
        if (id == keep || found->second.body) {
            arrivals_.push_back(id);
            continue;
        }
        if (!found->second.delta_dropped) held_deltas -= found->second.delta.size();
        held_.erase(found);
    }
    // Entries evicted with their deltas still name them; those names go before they could
    // outgrow the entries held.
    if (deltas_held_.size() > 2 * held_.size()) {
        std::erase_if(deltas_held_, [this](const Hash512& id) {
            auto found = held_.find(id);
            return found == held_.end() || found->second.delta_dropped;
        });
    }
}

Hash512 AcceptanceOrder::operator[](std::uint64_t sequence) const {
    require(sequence < size(), "unknown block");
    // With first_held_ at 100 and three ids held, 99 is read from the store, 101 gives held_[1]
    // and 103 is refused.
    if (sequence >= first_held_) return held_[sequence - first_held_];
    require(store_ != nullptr, "unknown block");
    return store_->stored_accepted(sequence);
}

std::vector<Hash512> AcceptanceOrder::held_from(std::uint64_t sequence) const {
    // A sequence equal to size() is allowed and gives an empty list.
    require(sequence >= first_held_ && sequence <= size(), "unknown block");
    return std::vector<Hash512>(held_.begin() + std::ptrdiff_t(sequence - first_held_),
                                held_.end());
}

void AcceptanceOrder::start_from(std::shared_ptr<const BlockStore> store, std::uint64_t count) {
    store_ = std::move(store);
    // size() reports `count` from here on, though no id has been read.
    first_held_ = count;
    held_.clear();
}

void AcceptanceOrder::rest_on(std::shared_ptr<const BlockStore> store, std::uint64_t count) {
    store_ = std::move(store);
    while (first_held_ < count && !held_.empty()) {
        held_.pop_front();
        ++first_held_;
    }
}

std::vector<Hash512> AcceptanceOrder::all() const {
    std::vector<Hash512> ids;
    ids.reserve(size());
    for (std::uint64_t i = 0; i < size(); ++i) ids.push_back((*this)[i]);
    return ids;
}

}  // namespace vorn
