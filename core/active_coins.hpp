#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/coins_view.hpp"

namespace vorn {

using CoinVisitor = std::function<void(const Outpoint&, const Coin&)>;

// Where an active set that does not hold every coin reads the others: a store holding the
// set exactly as it was at the store's last commit.
class CoinStore {
public:
    virtual ~CoinStore() = default;
    // The coin unspent at `outpoint` as of the last commit; nothing when none is. A store
    // that cannot answer raises ResourceLimit: a local failure, never a verdict on a block.
    virtual std::optional<Coin> stored_coin(const Outpoint& outpoint) const = 0;
    // Every coin of the last commit, in outpoint order.
    virtual void visit_stored_coins(const CoinVisitor& visit) const = 0;
};

// The active UTXO set of a chain state: either every coin in memory, or a bounded cache of
// coins over a coin store. In the second form the set is the store's last commit with the
// changes made since then, which memory holds until the next commit: coins added stay held,
// coins spent leave a mark, and only coins the store has as they are (clean ones) are ever
// dropped from memory. Not synchronised; a coin found stays where it is until the set next
// changes or evicts, which is what lets a view borrow it.
class ActiveCoins {
public:
    ActiveCoins() = default;
    explicit ActiveCoins(UtxoMap whole);
    // A set that the store holds entirely: `count` coins, none of them in memory yet.
    ActiveCoins(std::shared_ptr<const CoinStore> store, std::uint64_t count);

    // The coin unspent at `outpoint`, read from the store when memory does not hold it (and
    // then held until evicted).
    const Coin* find(const Outpoint& outpoint) const;
    // False when no coin of transaction `txid` is unspent, true when one may be: a set over
    // a store does not search it and says true.
    bool may_hold_txid(const Hash512& txid) const;
    std::uint64_t size() const { return store_ ? count_ : held_.size(); }
    // Whether memory holds every coin.
    bool whole() const { return !store_; }
    // The whole set: "active coins not in memory" for a set over a store.
    const UtxoMap& all() const;
    const UtxoMap& held() const { return held_; }
    // Every coin in outpoint order, those only the store holds included.
    void visit(const CoinVisitor& visitor) const;

    // Makes the set reflect the entries' after states; their before states are what it
    // holds now (a delta taken against it).
    void apply(const std::vector<DeltaEntry>& changes);
    // The store now holds the set exactly as it stands: every held coin becomes clean.
    void rest_on(std::shared_ptr<const CoinStore> store);
    // Drops clean coins, those that came into memory first going first, until at most
    // `budget` are held or none is clean. A whole set keeps everything.
    void evict(std::uint64_t budget);

private:
    mutable UtxoMap held_;
    // Over a store: held coins the store does not have as they are, and coins it has that
    // have since been spent.
    std::set<Outpoint> changed_;
    std::set<Outpoint> spent_;
    // Clean coins in the order they came into memory; it may name coins since spent, changed
    // or evicted, which eviction skips.
    mutable std::deque<Outpoint> arrivals_;
    std::shared_ptr<const CoinStore> store_;
    std::uint64_t count_ = 0;
};

}  // namespace vorn
