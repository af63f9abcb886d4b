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
// on any branch without touching the active set. The base must outlive the view; a view
// is used by one thread at a time.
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
    void set(const Outpoint& outpoint, std::optional<Coin> coin);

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
    std::function<const Coin*(const Outpoint&)> base_;
    std::map<Outpoint, std::optional<Coin>> overlay_;
};

// Makes `utxos` reflect the entries' after states.
void apply_changes(UtxoMap& utxos, const std::vector<DeltaEntry>& changes);

}  // namespace vorn
