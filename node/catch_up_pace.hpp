#pragma once

#include <algorithm>
#include <cstdint>

#include "core/bytes.hpp"
#include "node/token_bucket.hpp"

// How fast this node asks one peer for blocks between schedules. A serving node grants 32
// reads at once and 16 a second to all its clients together and refuses the rest with "read
// request rate limit; retry later". A follower starts from what the peer would grant it
// alone, less the two reads a second its schedule may take: 30 at once and 14 a second,
// since a node far behind catches up only as fast as its peers let it. Sharing that grant
// is learnt from refusals, as a sender on a shared link learns its share from lost packets:
// a refusal tells it that the peer's other clients need more, so its rate halves (down to
// one a second), what it had saved is gone, and the peer is left alone for a while that
// doubles with each refusal in a row (500 ms up to 4 s). Every answer earns one more request
// a second back, up to the peer's grant. Followers of one peer thus settle on shares of its
// grant whatever their number. A refusal is never a failure of the peer.
namespace vorn {

struct CatchUpPace {
    static constexpr double kBurst = 30;
    static constexpr double kMaxPerSecond = 14;
    static constexpr double kMinPerSecond = 1;
    static constexpr std::int64_t kFirstRefusalWait = 500'000'000;  // nanoseconds
    static constexpr std::int64_t kMaxRefusalWait = 4'000'000'000;

    TokenBucket budget;
    // Refusals since the last answer.
    std::uint32_t refusals = 0;
    // Monotonic nanoseconds before which the peer is not asked.
    std::int64_t not_before = 0;
    // The block the latest request to the peer asked to continue from.
    Hash512 asked_from{};
    // Its latest batch was a full one that continued from that block: it has more.
    bool ahead = false;

    static CatchUpPace full(std::int64_t now) {
        return CatchUpPace{TokenBucket::full(kBurst, kMaxPerSecond, now)};
    }

    // Whether a request could go now, and how many could.
    double available(std::int64_t now) const {
        return now < not_before ? 0 : budget.available(now);
    }
    bool try_take(std::int64_t now) { return now >= not_before && budget.try_take(now); }

    // The peer refused a request at `now`; returns how long it is left alone.
    std::int64_t refused(std::int64_t now) {
        refusals = std::min<std::uint32_t>(refusals + 1, 8);
        budget.rate = std::max(kMinPerSecond, budget.rate / 2);
        budget.tokens = 0;
        budget.refilled = std::max(budget.refilled, now);
        const std::int64_t wait = std::min(kFirstRefusalWait << (refusals - 1), kMaxRefusalWait);
        not_before = now + wait;
        return wait;
    }

    void answered() {
        refusals = 0;
        budget.rate = std::min(kMaxPerSecond, budget.rate + 1);
    }
};

}  // namespace vorn
