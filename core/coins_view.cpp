/*
 * Layers coin changes over a base, reached through two callbacks, that may be a map, an active set
 * or another view. Reads try the overlay first and fall through to the base. Writes touch the
 * overlay alone, which keeps what the base held beside what the view now holds. Replaying deltas
 * uses both paths to move the view, and comparing the two states yields a new delta that can be
 * written into a map.
 */
#include "core/coins_view.hpp"

#include "core/active_coins.hpp"
#include "core/errors.hpp"

namespace vorn {

CoinsView::CoinsView(const UtxoMap& base)
    : base_([&base](const Outpoint& outpoint) -> const Coin* {
          auto found = base.find(outpoint);
          return found == base.end() ? nullptr : &found->second;
      }),
      base_may_hold_txid_([&base](const Hash512& txid) { return holds_txid(base, txid); }) {}

CoinsView::CoinsView(const ActiveCoins& base)
    : base_([&base](const Outpoint& outpoint) { return base.find(outpoint); }),
      base_may_hold_txid_([&base](const Hash512& txid) { return base.may_hold_txid(txid); }) {}

// The callbacks keep the pointer, so the lower view must stay at its address.
CoinsView::CoinsView(const CoinsView* base)
    : base_([base](const Outpoint& outpoint) { return base->lookup(outpoint); }),
      base_may_hold_txid_([base](const Hash512& txid) { return base->may_hold_txid(txid); }) {}

const Coin* CoinsView::lookup(const Outpoint& outpoint) const {
    auto found = overlay_.find(outpoint);
    // A spent mark answers null here without asking the base, which may still hold the coin.
    if (found != overlay_.end()) return found->second.after ? &*found->second.after : nullptr;
    return base_(outpoint);
}

bool CoinsView::may_hold_txid(const Hash512& txid) const {
    for (auto slot = overlay_.lower_bound(Outpoint{txid, 0});
         slot != overlay_.end() && slot->first.txid == txid; ++slot) {
        if (slot->second.after) return true;
    }
    // Outpoints the overlay marks spent may still be unspent in the base: it answers for
    // them too, erring towards true.
    return base_may_hold_txid_(txid);
}

void CoinsView::set(const Outpoint& outpoint, std::optional<Coin> coin) {
    auto [slot, added] = overlay_.try_emplace(outpoint);
    // Only the first change records the base's coin. One created and then spent in the view thus
    // runs from nothing to nothing and drops out of the collected delta.
    if (added) {
        const Coin* before = base_(outpoint);
        if (before) slot->second.before = *before;
    }
    slot->second.after = std::move(coin);
}

void CoinsView::set(const Outpoint& outpoint, std::optional<Coin> coin, const Coin* current) {
    auto [slot, added] = overlay_.try_emplace(outpoint);
    // Not in the overlay until now, so `current` came from the base.
    if (added && current) slot->second.before = *current;
    slot->second.after = std::move(coin);
}

void CoinsView::apply_delta(const std::vector<DeltaEntry>& delta, DeltaDirection direction) {
    bool forward = direction == DeltaDirection::forward;
    for (const DeltaEntry& entry : delta) {
        const Coin* current = lookup(entry.outpoint);
        const std::optional<Coin>& expected = forward ? entry.before : entry.after;
        // Either both sides hold equal coins or both hold none.
        bool matches = current ? expected && *current == *expected : !expected;
        require(matches, "undo/delta state mismatch");
        set(entry.outpoint, forward ? entry.after : entry.before, current);
    }
}

std::vector<DeltaEntry> CoinsView::collect_delta() const {
    std::vector<DeltaEntry> delta;
    for (const auto& [outpoint, change] : overlay_) {
        if (change.before != change.after) {
            delta.push_back(DeltaEntry{outpoint, change.before, change.after});
        }
    }
    return delta;
}

void apply_changes(UtxoMap& utxos, const std::vector<DeltaEntry>& changes) {
    // Erasing first leaves entries without an after state gone; an absent outpoint is no error.
    for (const DeltaEntry& entry : changes) utxos.erase(entry.outpoint);
    for (const DeltaEntry& entry : changes) {
        if (entry.after) utxos.insert_or_assign(entry.outpoint, *entry.after);
    }
}

}  // namespace vorn
