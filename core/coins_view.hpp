#pragma once

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "core/transaction.hpp"

namespace vorn {

// The ledger: every unspent output, ordered by outpoint.
using UtxoMap = std::map<Outpoint, Coin>;

// One outpoint's change: unspent before and/or after. A block's delta, replayed forwards
// or backwards, moves a view between the block's parent and the block itself.
struct DeltaEntry {
    Outpoint outpoint;
    std::optional<Coin> before;
    std::optional<Coin> after;

    bool operator==(const DeltaEntry&) const = default;
};

enum class DeltaDirection { forward, backward };

class ActiveCoins;

// A copy-on-write layer over a UTXO map or over another view, so a block can be validated
// on any branch without touching the active set. The base must outlive the view and stay
// as it is while the view is used; a view is used by one thread at a time.
class CoinsView {
public:
    explicit CoinsView(const UtxoMap& base);
    // Over a chain state's active set, which may read coins from its store as they are
    // looked up.
    explicit CoinsView(const ActiveCoins& base);
    // Stacks a layer on `base`; taken by pointer so that copying a view stays a copy.
    explicit CoinsView(const CoinsView* base);

    // The overlay's entry if there is one (nothing when it marks the outpoint spent),
    // else the base's coin.
    const Coin* lookup(const Outpoint& outpoint) const;
    // False when no coin of transaction `txid` is unspent in the view, true when one may be:
    // one search tells that a new transaction's outputs overwrite nothing.
    bool may_hold_txid(const Hash512& txid) const;
    void set(const Outpoint& outpoint, std::optional<Coin> coin);
    // The same, for a caller that has just looked the outpoint up and found `current`: the
    // view then need not ask its base again for what the outpoint held before.
    void set(const Outpoint& outpoint, std::optional<Coin> coin, const Coin* current);

    // Replays `delta` in stored order, first checking that each outpoint holds what the
    // entry expects; "undo/delta state mismatch" otherwise. A failed replay leaves the
    // entries before the failing one applied: callers discard the view.
    void apply_delta(const std::vector<DeltaEntry>& delta, DeltaDirection direction);

    // The overlay's net effect on the base in ascending outpoint order, without entries
    // whose before and after are equal.
    std::vector<DeltaEntry> collect_delta() const;
    // Whether the view shows its base unchanged.
    bool unchanged() const { return overlay_.empty(); }

private:
    // What the base holds at an outpoint the view has set, and what the view holds there
    // now: a delta is then collected without asking the base again for every coin.
    struct Change {
        std::optional<Coin> before;
        std::optional<Coin> after;
    };

    std::function<const Coin*(const Outpoint&)> base_;
    std::function<bool(const Hash512&)> base_may_hold_txid_;
    std::map<Outpoint, Change> overlay_;
};

// Whether `coins` hold an outpoint of transaction `txid`: the first at or after its index 0.
template <typename Map>
bool holds_txid(const Map& coins, const Hash512& txid) {
    auto first = coins.lower_bound(Outpoint{txid, 0});
    return first != coins.end() && first->first.txid == txid;
}

// Makes `utxos` reflect the entries' after states.
void apply_changes(UtxoMap& utxos, const std::vector<DeltaEntry>& changes);

}  // namespace vorn
