#pragma once

#include <cstdint>
#include <vector>

#include "core/block.hpp"
#include "core/coins_view.hpp"

namespace vorn {

struct ValidationResult {
    // Ascending outpoint order, one entry per changed outpoint.
    std::vector<DeltaEntry> delta;
    std::uint64_t fees = 0;
};

// Applies every transaction rule of `block` against `view`, which must reflect the UTXO
// set as of the block's parent. Rules run transaction by transaction in a fixed order and
// the first that fails decides the message; `view` is never modified.
ValidationResult validate_transactions(const Block& block, const CoinsView& view);

}  // namespace vorn
