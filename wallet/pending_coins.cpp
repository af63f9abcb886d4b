/*
 * Keeps coins already spent by unconfirmed payments from being spent or counted again. The inputs
 * of the sent transactions become one set of outpoints, which then either drives a filter for coin
 * selection or is subtracted from the owner's spendable balance.
 */
#include "wallet/pending_coins.hpp"

#include <memory>

#include "wallet/chain_queries.hpp"

namespace vorn {

std::set<Outpoint> pending_outpoints(std::span<const Transaction> sent) {
    std::set<Outpoint> pending;
    for (const Transaction& tx : sent) {
        for (const TxInput& input : tx.inputs) pending.insert(input.prevout);
    }
    return pending;
}

CoinFilter outside_of(std::set<Outpoint> pending) {
    // The filter shares one read-only set, so copying it never copies the outpoints.
    auto held = std::make_shared<const std::set<Outpoint>>(std::move(pending));
    return [held](const Outpoint& outpoint, const Coin&) { return !held->contains(outpoint); };
}

std::uint64_t spendable_outside(const ChainState& chain, const KeyId& owner,
                                const std::set<Outpoint>& pending) {
    std::uint64_t spendable = owner_balance(chain, owner).spendable_next_block_atoms;
    const std::uint64_t next_height = chain.tip_entry().header.height + 1;
    for (const Outpoint& outpoint : pending) {
        const Coin* coin = chain.active.find(outpoint);
        // Subtract only what the balance counted: a coin still unspent, this owner's and spendable
        // at that height. The set holds an outpoint once, so no value is taken twice.
        if (coin && coin->owner == owner && is_spendable_at(*coin, next_height)) {
            spendable -= coin->value;
        }
    }
    return spendable;
}

}  // namespace vorn
