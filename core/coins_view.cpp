#include "core/coins_view.hpp"

#include "core/active_coins.hpp"
#include "core/errors.hpp"

namespace vorn {

CoinsView::CoinsView(const UtxoMap& base)
    : base_([&base](const Outpoint& outpoint) -> const Coin* {
          auto found = base.find(outpoint);
          return found == base.end() ? nullptr : &found->second;
      }) {}

CoinsView::CoinsView(const ActiveCoins& base)
    : base_([&base](const Outpoint& outpoint) { return base.find(outpoint); }) {}

CoinsView::CoinsView(const CoinsView* base)
    : base_([base](const Outpoint& outpoint) { return base->lookup(outpoint); }) {}

const Coin* CoinsView::lookup(const Outpoint& outpoint) const {
    auto found = overlay_.find(outpoint);
    if (found != overlay_.end()) return found->second ? &*found->second : nullptr;
    return base_(outpoint);
}

void CoinsView::set(const Outpoint& outpoint, std::optional<Coin> coin) {
    overlay_.insert_or_assign(outpoint, std::move(coin));
}

void CoinsView::apply_delta(const std::vector<DeltaEntry>& delta, DeltaDirection direction) {
    bool forward = direction == DeltaDirection::forward;
    for (const DeltaEntry& entry : delta) {
        const Coin* current = lookup(entry.outpoint);
        const std::optional<Coin>& expected = forward ? entry.before : entry.after;
        bool matches = current ? expected && *current == *expected : !expected;
        require(matches, "undo/delta state mismatch");
        set(entry.outpoint, forward ? entry.after : entry.before);
    }
}

std::vector<DeltaEntry> CoinsView::collect_delta() const {
    std::vector<DeltaEntry> delta;
    for (const auto& [outpoint, after] : overlay_) {
        const Coin* base = base_(outpoint);
        std::optional<Coin> before = base ? std::optional<Coin>(*base) : std::nullopt;
        if (before != after) delta.push_back(DeltaEntry{outpoint, before, after});
    }
    return delta;
}

void apply_changes(UtxoMap& utxos, const std::vector<DeltaEntry>& changes) {
    for (const DeltaEntry& entry : changes) utxos.erase(entry.outpoint);
    for (const DeltaEntry& entry : changes) {
        if (entry.after) utxos.insert_or_assign(entry.outpoint, *entry.after);
    }
}

}  // namespace vorn
