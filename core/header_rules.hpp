#pragma once

#include <functional>

#include "core/header.hpp"

namespace vorn {

// Finds a header by block id among the headers the caller knows (its block index, and
// whatever else it keeps); nullptr when it knows none by that id.
using HeaderFinder = std::function<const Header*(const Hash512& id)>;

// The median of the timestamps of `parent` and its ancestors, at most 11 of them, stopping
// at genesis (the upper middle one for an even count): a child must be stamped later.
std::uint64_t median_time_past(const HeaderFinder& find, const Hash512& parent);

// The rules of block acceptance that read headers alone, in their order: version and
// network, a known parent, height, timestamp range, median time past, target and proof of
// work. They run before anything costly is done with a block's body. Every ancestor the
// median and the target windows reach must be findable; one that is not is a programming
// error, reported as std::out_of_range. Failures: "header version or network", "unknown
// parent", "height", "timestamp range", "median time past", "unexpected target", "invalid
// proof of work".
void check_header_rules(NetworkId network, const HeaderFinder& find, const Header& header);

}  // namespace vorn
