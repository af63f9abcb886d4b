/*
 * Decides whether a header may extend the chain its parent belongs to, reading headers only
 * through the caller's finder. A missing parent is an ordinary rejection, but once the parent is
 * found, a gap further back throws std::out_of_range through must_find. Cheap field checks run
 * before the ancestor walks, and the proof-of-work hash comes last.
 */
#include "core/header_rules.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/errors.hpp"
#include "core/pow.hpp"

namespace vorn {

namespace {

// Year 10000: beyond it timestamps stop being meaningful calendar times.
constexpr std::uint64_t kTimestampLimit = 253'402'300'800;
constexpr std::size_t kMedianTimeSpan = 11;

const Header& must_find(const HeaderFinder& find, const Hash512& id) {
    const Header* header = find(id);
    if (header == nullptr) throw std::out_of_range("header lookup");
    return *header;
}

}  // namespace

// Walks back from the parent through prev links. With timestamps 10, 30, 20 and 40 the sorted list
// is 10, 20, 30, 40 and index 4 / 2 gives 30.
std::uint64_t median_time_past(const HeaderFinder& find, const Hash512& parent) {
    std::vector<std::uint64_t> times;
    const Header* header = &must_find(find, parent);
    while (true) {
        times.push_back(header->timestamp);
        // Stopping at height 0 keeps genesis's prev from being looked up.
        if (header->height == 0 || times.size() == kMedianTimeSpan) break;
        header = &must_find(find, header->prev);
    }
    std::sort(times.begin(), times.end());
    // For an even count this is the upper of the two middle values.
    return times[times.size() / 2];
}

void check_header_rules(NetworkId network, const HeaderFinder& find, const Header& header) {
    require(header.version == 1 && header.network == network, "header version or network");
    const Header* parent = find(header.prev);
    require(parent != nullptr, "unknown parent");
    // Without the maximum test, parent height + 1 would wrap to 0 and a child claiming height 0
    // would pass.
    require(parent->height != std::numeric_limits<std::uint64_t>::max() &&
                header.height == parent->height + 1,
            "height");
    require(header.timestamp < kTimestampLimit, "timestamp range");
    // Strict: a timestamp equal to the median is refused.
    require(median_time_past(find, header.prev) < header.timestamp, "median time past");
    // The explicit reference return type matters: a deduced one would copy the header.
    const HeaderLookup lookup = [&find](const Hash512& id) -> const Header& {
        return must_find(find, id);
    };
    // check_proof_of_work only bounds the target by the network's limit, so this equality is what
    // stops a header from choosing an easier one.
    require(header.target == next_target(network, lookup, header.prev), "unexpected target");
    require(check_proof_of_work(header), "invalid proof of work");
}

}  // namespace vorn
