#include "core/active_coins.hpp"

#include "core/errors.hpp"

namespace vorn {

namespace {

// Arrivals naming coins no longer clean and held are left for eviction to skip until they
// outnumber the held coins this many times over; then they are swept out, so that the queue
// stays within a few times the budget however long the node runs.
constexpr std::size_t kArrivalsPerHeldCoin = 2;
constexpr std::size_t kArrivalsSlack = 1024;

}  // namespace

ActiveCoins::ActiveCoins(UtxoMap whole) : held_(std::move(whole)) {}

ActiveCoins::ActiveCoins(std::shared_ptr<const CoinStore> store, std::uint64_t count)
    : store_(std::move(store)), count_(count) {}

const Coin* ActiveCoins::find(const Outpoint& outpoint) const {
    auto found = held_.find(outpoint);
    if (found != held_.end()) return &found->second;
    // A coin changed since the last commit is always held, so what is neither held nor
    // marked spent is as the store has it.
    if (!store_ || spent_.contains(outpoint)) return nullptr;
    std::optional<Coin> stored = store_->stored_coin(outpoint);
    if (!stored) return nullptr;
    arrivals_.push_back(outpoint);
    return &held_.emplace(outpoint, *stored).first->second;
}

bool ActiveCoins::may_hold_txid(const Hash512& txid) const {
    return store_ || holds_txid(held_, txid);
}

const UtxoMap& ActiveCoins::all() const {
    require(!store_, "active coins not in memory");
    return held_;
}

void ActiveCoins::visit(const CoinVisitor& visitor) const {
    if (!store_) {
        for (const auto& [outpoint, coin] : held_) visitor(outpoint, coin);
        return;
    }
    // The store's walk, with what changed since its commit put in its place.
    auto next_changed = changed_.begin();
    auto changed_before = [&](const Outpoint* bound) {
        for (; next_changed != changed_.end() && (!bound || *next_changed < *bound);
             ++next_changed) {
            visitor(*next_changed, held_.at(*next_changed));
        }
    };
    store_->visit_stored_coins([&](const Outpoint& outpoint, const Coin& coin) {
        changed_before(&outpoint);
        if (next_changed != changed_.end() && *next_changed == outpoint) {
            visitor(outpoint, held_.at(outpoint));
            ++next_changed;
        } else if (!spent_.contains(outpoint)) {
            visitor(outpoint, coin);
        }
    });
    changed_before(nullptr);
}

void ActiveCoins::apply(const std::vector<DeltaEntry>& changes) {
    for (const DeltaEntry& entry : changes) {
        // An outpoint with no coin before is neither held nor changed, and its spent mark
        // would be taken off again below: searching the maps for it found nothing, for every
        // output a block creates.
        if (!entry.before) continue;
        held_.erase(entry.outpoint);
        --count_;
        if (store_) {
            changed_.erase(entry.outpoint);
            // Marked even when the store never had it: a spent mark costs nothing wrong.
            spent_.insert(entry.outpoint);
        }
    }
    for (const DeltaEntry& entry : changes) {
        if (!entry.after) continue;
        held_.insert_or_assign(entry.outpoint, *entry.after);
        ++count_;
        if (store_) {
            spent_.erase(entry.outpoint);
            changed_.insert(entry.outpoint);
        }
    }
}

void ActiveCoins::rest_on(std::shared_ptr<const CoinStore> store) {
    if (!store_) {
        count_ = held_.size();
        for (const auto& [outpoint, coin] : held_) arrivals_.push_back(outpoint);
    }
    arrivals_.insert(arrivals_.end(), changed_.begin(), changed_.end());
    changed_.clear();
    spent_.clear();
    store_ = std::move(store);
}

void ActiveCoins::evict(std::uint64_t budget) {
    if (!store_) return;
    while (held_.size() > budget && !arrivals_.empty()) {
        const Outpoint outpoint = arrivals_.front();
        arrivals_.pop_front();
        if (!changed_.contains(outpoint)) held_.erase(outpoint);
    }
    if (arrivals_.size() > kArrivalsPerHeldCoin * held_.size() + kArrivalsSlack) {
        std::set<Outpoint> kept;
        std::deque<Outpoint> live;
        for (const Outpoint& outpoint : arrivals_) {
            if (held_.contains(outpoint) && !changed_.contains(outpoint) &&
                kept.insert(outpoint).second) {
                live.push_back(outpoint);
            }
        }
        arrivals_.swap(live);
    }
}

}  // namespace vorn
