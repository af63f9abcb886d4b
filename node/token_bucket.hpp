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

    // The tokens there are at `now`, taking none.
    double available(std::int64_t now) const {
        if (now <= refilled) return tokens;
        return std::min(capacity, tokens + double(now - refilled) / 1e9 * rate);
    }

    bool try_take(std::int64_t now) {
        tokens = available(now);
        refilled = std::max(refilled, now);
        if (tokens < 1) return false;
        tokens -= 1;
        return true;
    }
};

}  // namespace vorn
