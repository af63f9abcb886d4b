#pragma once

#include <chrono>
#include <cstdint>

namespace vorn {

// Timers, rate buckets and hash rates run on the monotonic clock, never the wall clock.
inline std::int64_t monotonic_nanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace vorn
