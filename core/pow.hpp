#pragma once

#include <cstdint>
#include <functional>

#include "core/bytes.hpp"
#include "core/header.hpp"

namespace vorn {

inline constexpr std::uint64_t kRetargetInterval = 2016;
inline constexpr std::uint64_t kTargetTimespan = 1'209'600;  // 2016 blocks of 600 seconds
inline constexpr std::uint64_t kShortestSpan = kTargetTimespan / 4;
inline constexpr std::uint64_t kLongestSpan = kTargetTimespan * 4;

// Mainnet's first mined block carries a fixed target rather than the genesis limit.
extern const Hash512 kMainnetHeightOneTarget;

// Tries up to `budget` nonces from the header's current one; returns the attempts used
// with the winning nonce left in the header. Throws "mining attempt budget exhausted" or
// "nonce exhausted".
std::uint64_t search_nonce(Header& header, std::uint64_t budget);

// floor(2^512 / (target + 1)) in its shortest big-endian form; summed along a branch to
// compare chains.
Bytes block_work(ByteSpan target);

// sum + work, both in that form; a failing big-number addition gives "work sum".
Bytes add_work(ByteSpan sum, ByteSpan work);

// The previous target scaled by the clamped span over the intended timespan, capped at
// the network's limit and never zero.
Hash512 retarget(ByteSpan previous_target, std::uint64_t first_timestamp,
                 std::uint64_t last_timestamp, NetworkId network);

// Reads a stored header by block id. The callers guarantee every id it is asked for is
// indexed; a missing one is a programming error, reported as std::out_of_range.
using HeaderLookup = std::function<const Header&(const Hash512& id)>;

// The target a child of `parent` must carry on `network`.
Hash512 next_target(NetworkId network, const HeaderLookup& lookup, const Hash512& parent);

}  // namespace vorn
