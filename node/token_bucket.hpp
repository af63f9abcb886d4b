#pragma once

#include <algorithm>
#include <cstdint>

namespace vorn {

// Refills continuously at `rate` tokens a second up to `capacity`; an action takes one
// whole token. Times are monotonic nanoseconds passed in by the caller, so tests choose
// them. A refused attempt consumes nothing.
struct TokenBucket {
    double capacity;
    double rate;
    double tokens;
    std::int64_t refilled;

    static TokenBucket full(double capacity, double rate, std::int64_t now) {
        return TokenBucket{capacity, rate, capacity, now};
    }

    bool try_take(std::int64_t now) {
        if (now > refilled) {
            tokens = std::min(capacity, tokens + double(now - refilled) / 1e9 * rate);
            refilled = now;
        }
        if (tokens < 1) return false;
        tokens -= 1;
        return true;
    }
};

}  // namespace vorn
