#pragma once

#include <algorithm>
#include <cstdint>

// How long a peer rests after an exchange. The known-peer slots and the peer store keep
// their own clocks but follow one rule.
namespace vorn::net {

// Consecutive failures are counted up to here; the wait has reached its ceiling by then.
inline constexpr std::uint32_t kMaxPeerFailures = 9;
inline constexpr std::int64_t kRestAfterSuccessMs = 500;
inline constexpr std::int64_t kMaxFailureWaitMs = 300'000;

// The failure count after one more failure.
constexpr std::uint32_t one_more_failure(std::uint32_t failures) {
    return std::min(failures + 1, kMaxPeerFailures);
}

// The wait after the `failures`-th consecutive failure: 2, 4, 8 ... 256 seconds, then five
// minutes, so a dead peer costs little while a restarted one is found again soon.
constexpr std::int64_t failure_wait_ms(std::uint32_t failures) {
    return std::min<std::int64_t>(std::int64_t{1'000} << failures, kMaxFailureWaitMs);
}

}  // namespace vorn::net
