/*
 * Answers the wallet's questions about balance, history and the fate of a payment from a chain.
 * Balances come from the unspent coins alone. The other queries follow header links back from the
 * tip and read block bodies: history replays them oldest first, while the two searches go newest
 * first and stop at the first match.
 */
#include "wallet/chain_queries.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "core/errors.hpp"
#include "core/money.hpp"
#include "storage/block_body.hpp"
#include "wallet/payment.hpp"

namespace vorn {

namespace {

// The active chain's block ids from the tip down to height 1.
std::vector<Hash512> active_blocks_from_tip(const ChainState& chain) {
    // Genesis ends the walk and is left out, so a chain of genesis alone gives an empty list.
    std::vector<Hash512> ids;
    Hash512 id = chain.tip;
    while (true) {
        const BlockIndexEntry& entry = chain.entry(id);
        if (entry.header.height == 0) break;
        ids.push_back(id);
        id = entry.header.prev;
    }
    return ids;
}

void count_coin(Balance& balance, const Coin& coin, std::uint64_t next_height) {
    // Subtracting from the limit keeps the test itself from wrapping. The spendable sum never
    // exceeds the total, so this one check covers both.
    require(coin.value <= kMoneyLimit - balance.total_atoms, "balance overflow");
    balance.total_atoms += coin.value;
    if (is_spendable_at(coin, next_height)) balance.spendable_next_block_atoms += coin.value;
}

}  // namespace

Balance owner_balance(const ChainState& chain, const KeyId& owner) {
    const std::uint64_t next_height = chain.tip_entry().header.height + 1;
    Balance balance;
    chain.active.visit([&](const Outpoint&, const Coin& coin) {
        if (coin.owner == owner) count_coin(balance, coin, next_height);
    });
    return balance;
}

Balance owner_balance(const OwnerCoins& coins) {
    Balance balance;
    for (const auto& [outpoint, coin] : coins.coins) {
        count_coin(balance, coin, coins.tip_height + 1);
    }
    return balance;
}

void add_block_to_history(OwnerHistory& so_far, const Block& block, const KeyId& owner) {
    // An input names only the output it spends, so this map supplies both its value and the fact
    // that it was the owner's. It is updated after each transaction, which lets a later one in the
    // same block spend an earlier one's output.
    std::map<Outpoint, std::uint64_t>& received = so_far.received;
    for (const Transaction& tx : block.transactions) {
        HistoryEntry entry{.height = block.header.height,
                           .block_time = block.header.timestamp,
                           .txid = transaction_id(tx)};
        for (const TxInput& input : tx.inputs) {
            auto found = received.find(input.prevout);
            if (found == received.end()) continue;
            entry.spent_atoms += found->second;
            received.erase(found);
        }
        for (std::uint32_t i = 0; i < tx.outputs.size(); ++i) {
            if (tx.outputs[i].owner != owner) continue;
            // Change counts here too: spending a coin of 50 to pay 30 away and 19 back gives spent
            // 50 and received 19.
            entry.received_atoms += tx.outputs[i].value;
            received.emplace(Outpoint{entry.txid, i}, tx.outputs[i].value);
        }
        if (entry.received_atoms != 0 || entry.spent_atoms != 0) so_far.history.push_back(entry);
    }
}

std::vector<HistoryEntry> owner_history(const ChainState& chain, const KeyId& owner) {
    std::vector<Hash512> ids = active_blocks_from_tip(chain);
    // Replay must run from the oldest block up, or a spend would be met before the output it
    // spends and be missed.
    std::reverse(ids.begin(), ids.end());
    OwnerHistory so_far;
    for (const Hash512& id : ids) add_block_to_history(so_far, read_block_body(chain, id), owner);
    return std::move(so_far.history);
}

std::optional<std::uint64_t> confirmation_height(const ChainState& chain, const Hash512& txid) {
    for (const Hash512& id : active_blocks_from_tip(chain)) {
        const Block block = read_block_body(chain, id);
        for (const Transaction& tx : block.transactions) {
            if (transaction_id(tx) == txid) return block.header.height;
        }
    }
    return std::nullopt;
}

PaymentStanding payment_standing(const ChainState& chain, const Transaction& payment) {
    const Hash512 txid = transaction_id(payment);
    std::set<Outpoint> inputs;
    for (const TxInput& input : payment.inputs) inputs.insert(input.prevout);
    for (const Hash512& id : active_blocks_from_tip(chain)) {
        const Block block = read_block_body(chain, id);
        for (const Transaction& tx : block.transactions) {
            const Hash512 other = transaction_id(tx);
            // The id is compared before the inputs: the payment spends its own inputs and would
            // otherwise be reported as conflicting with itself.
            if (other == txid) {
                return {.kind = PaymentStanding::Kind::confirmed, .height = block.header.height};
            }
            for (const TxInput& input : tx.inputs) {
                if (!inputs.contains(input.prevout)) continue;
                return {.kind = PaymentStanding::Kind::conflicted,
                        .height = block.header.height,
                        .spender = other};
            }
        }
    }
    // With no match the defaults stand: unconfirmed, height 0 and a zero spender.
    return {};
}

}  // namespace vorn
