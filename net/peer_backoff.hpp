#pragma once

#include <algorithm>
#include <cstdint>

// How long a peer rests between exchanges. Every peer has exactly one such record: its peer
// store entry's with discovery, its known-peer slot's without.
namespace vorn::net {

// Consecutive failures are counted up to here; the wait has reached its ceiling by then.
inline constexpr std::uint32_t kMaxPeerFailures = 9;
inline constexpr std::int64_t kRestAfterSuccessMs = 500;
inline constexpr std::int64_t kMaxFailureWaitMs = 300'000;

// The wait after the `failures`-th consecutive failure: 2, 4, 8 ... 256 seconds, then five
// minutes, so a dead peer costs little while a restarted one is found again soon.
constexpr std::int64_t failure_wait_ms(std::uint32_t failures) {
    return std::min<std::int64_t>(std::int64_t{1'000} << failures, kMaxFailureWaitMs);
}

struct PeerBackoff {
    // Monotonic milliseconds before which no exchange with the peer starts.
    std::int64_t next_attempt = 0;
    // Consecutive failed exchanges, at most kMaxPeerFailures.
    std::uint32_t failures = 0;
    // An exchange with the peer is in flight: it is not due, whatever its wait, until the
    // exchange's outcome is recorded. The wait itself is kept meanwhile: a peer asked again
    // while its failure was recorded still owes that back-off if the new reply is void.
    bool parked = false;

    bool due(std::int64_t now_ms) const { return !parked && next_attempt <= now_ms; }
    void park() { parked = true; }

    // After a success the peer rests 500 ms; after a failure it backs off for 2 s, 4 s ... up
    // to five minutes.
    void succeeded(std::int64_t now_ms) {
        parked = false;
        failures = 0;
        next_attempt = now_ms + kRestAfterSuccessMs;
    }
    void failed(std::int64_t now_ms) {
        parked = false;
        failures = std::min(failures + 1, kMaxPeerFailures);
        next_attempt = now_ms + failure_wait_ms(failures);
    }
    // Waits at least until `until_ms`, its failures as they were: it refused for want of
    // capacity, or its reply was void.
    void rest_until(std::int64_t until_ms) {
        parked = false;
        next_attempt = std::max(next_attempt, until_ms);
    }
};

}  // namespace vorn::net
