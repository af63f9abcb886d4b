#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/bytes.hpp"
#include "core/mldsa65_verify.hpp"

namespace vorn {

// Prepared ML-DSA-65 keys by their encoded bytes, so that a key seen again (a wallet signs
// every input with one key) skips the matrix expansion, most of a verification's cost.
// Holds at most `capacity` keys, the least recently used leaving first; each costs about
// 40 KB, so the shared cache's 256 keys stay near 10 MB. A key is kept from the second time
// it is met: a chain whose inputs come from thousands of keys met once each would otherwise
// push them all through the cache, allocating, evicting and freeing 40 KB a verification
// for nothing, which cost a replay of such a chain a tenth of its rate on one thread and
// more on two. Safe to use from several threads at once; a key another thread still uses
// outlives its eviction.
class MlDsa65KeyCache {
public:
    static constexpr std::size_t kSharedCapacity = 256;

    explicit MlDsa65KeyCache(std::size_t capacity);

    // The prepared key, from the cache or prepared now (and kept when met before); null for
    // a key of the wrong length. Throws only on allocation failure.
    std::shared_ptr<const MlDsa65PreparedKey> get(ByteSpan public_key);
    std::size_t size() const;

private:
    struct Entry {
        std::string key;
        std::shared_ptr<const MlDsa65PreparedKey> prepared;
    };
    using Order = std::list<Entry>;  // most recently used first

    // Keys met and not kept, remembered as fingerprints, one a slot, the newest winning:
    // the few thousand most recent, in 32 KB.
    static constexpr std::size_t kSightings = 4096;

    const std::size_t capacity_;
    mutable std::mutex mutex_;  // guards all below
    Order order_;
    std::unordered_map<std::string_view, Order::iterator> by_key_;
    std::vector<std::size_t> sightings_ = std::vector<std::size_t>(kSightings);
};

// The cache verify_signature shares between all threads of the process.
MlDsa65KeyCache& shared_mldsa65_keys();

}  // namespace vorn
