#pragma once

#include <cstdint>
#include <vector>

#include "core/block.hpp"
#include "core/block_hashes.hpp"
#include "core/coins_view.hpp"
#include "core/signature_check.hpp"

namespace vorn {

struct ValidationResult {
    // Ascending outpoint order, one entry per changed outpoint.
    std::vector<DeltaEntry> delta;
    std::uint64_t fees = 0;
};

// Applies every transaction rule of `block` against `view`, which must reflect the UTXO
// set as of the block's parent. Rules run transaction by transaction in a fixed order and
// the first that fails decides the message; `view` is never modified. The signatures are
// verified together by `signatures` once the other rules have run, and decide the message
// exactly where checking each in place would have: a bad signature before the first failing
// rule wins, one after it is never reported.
// `hashes`, when the caller has them already, are the block's transaction and key ids;
// otherwise they are computed here, each where its rule is due.
ValidationResult validate_transactions(const Block& block, const CoinsView& view,
                                       SignatureChecker& signatures,
                                       const BlockHashes* hashes = nullptr);
// The same with every signature checked on the calling thread.
ValidationResult validate_transactions(const Block& block, const CoinsView& view);

}  // namespace vorn
