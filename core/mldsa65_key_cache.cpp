#include "core/mldsa65_key_cache.hpp"

#include <functional>
#include <string_view>

namespace vorn {

MlDsa65KeyCache::MlDsa65KeyCache(std::size_t capacity) : capacity_(capacity) {}

std::shared_ptr<const MlDsa65PreparedKey> MlDsa65KeyCache::get(ByteSpan public_key) {
    const std::string_view bytes(reinterpret_cast<const char*>(public_key.data()),
                                 public_key.size());
    // Keys are chosen by whoever makes a transaction, so a crafted pair may share a
    // fingerprint: that only decides whether a key is kept at its first or third meeting.
    const std::size_t fingerprint = std::hash<std::string_view>{}(bytes);
    bool met_before = false;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = by_key_.find(bytes); found != by_key_.end()) {
            order_.splice(order_.begin(), order_, found->second);
            return found->second->prepared;
        }
        std::size_t& sighting = sightings_[fingerprint % kSightings];
        met_before = sighting == fingerprint;
        sighting = fingerprint;
    }
    // Prepared outside the lock: the other threads go on verifying meanwhile. Two threads
    // that miss on the same key both prepare it and the second keeps the first's copy.
    std::shared_ptr<const MlDsa65PreparedKey> prepared = mldsa65_prepare_key(public_key);
    if (!prepared || capacity_ == 0 || !met_before) return prepared;
    std::lock_guard lock(mutex_);
    if (const auto found = by_key_.find(bytes); found != by_key_.end()) {
        return found->second->prepared;
    }
    order_.push_front(Entry{std::string(bytes), prepared});
    by_key_.emplace(order_.front().key, order_.begin());
    if (order_.size() > capacity_) {
        by_key_.erase(order_.back().key);
        order_.pop_back();
    }
    return prepared;
}

std::size_t MlDsa65KeyCache::size() const {
    std::lock_guard lock(mutex_);
    return order_.size();
}

MlDsa65KeyCache& shared_mldsa65_keys() {
    static MlDsa65KeyCache cache(MlDsa65KeyCache::kSharedCapacity);
    return cache;
}

}  // namespace vorn
