#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "core/active_coins.hpp"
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

// A block on a parent put together one transaction at a time, each checked where it stands
// exactly as validate_transactions would check the block so far: a node keeps its pool as
// the block it would mine, so that admitting a transaction checks that transaction alone.
// It starts with the empty coinbase (no outputs) a candidate block begins with; the
// totals are checked after every transaction as if the block ended there.
//
// Holds a view over `coins`, the active set as of the parent, which must outlive it and not
// change while it lives.
class BlockAssembly {
public:
    // "missing coinbase" for height 0.
    BlockAssembly(const ActiveCoins& coins, NetworkId network, std::uint64_t height);

    // `tx` checked as the next transaction, and what it would change.
    struct Addition {
        Hash512 txid{};
        std::uint64_t fee = 0;
        // The coinbase's outputs, when `tx` is the coinbase.
        std::uint64_t claimed = 0;
        std::vector<DeltaEntry> delta;
    };

    // Checks `tx` as the next transaction after those before it, with the message that
    // validating the block up to `tx` would give; the block does not change. `txid`, when
    // the caller has it, is the transaction's id.
    Addition check(const Transaction& tx, SignatureChecker& signatures,
                   const Hash512* txid = nullptr) const;
    // Adds the transaction of the last check, which nothing may have been added after.
    void commit(const Addition& addition);
    void append(const Transaction& tx, SignatureChecker& signatures) {
        commit(check(tx, signatures));
    }

    // Transactions so far, the coinbase included.
    std::size_t transactions() const { return transactions_; }
    std::uint64_t fees() const { return fees_; }

private:
    CoinsView view_;
    NetworkId network_;
    std::uint64_t height_;
    std::set<Hash512> seen_;
    std::uint64_t fees_ = 0;
    // The coinbase's outputs, which the totals hold against subsidy and fees.
    std::uint64_t claimed_ = 0;
    std::size_t transactions_ = 0;
};

}  // namespace vorn
