#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "core/block.hpp"
#include "core/chain_state.hpp"
#include "storage/state_store.hpp"

namespace vorn {

// What the wallet reads from a chain file: everything is derived from the active chain as
// the file left it, so it is only as current as that file.

struct Balance {
    std::uint64_t total_atoms = 0;
    // What a transaction in the block after the tip may spend: immature coinbase outputs
    // are left out.
    std::uint64_t spendable_next_block_atoms = 0;
};

// The unspent outputs owned by `owner`: "balance overflow" should their sum pass the money
// limit.
Balance owner_balance(const ChainState& chain, const KeyId& owner);
// The same from one owner's coins as the chain's state store gives them.
Balance owner_balance(const OwnerCoins& coins);

struct HistoryEntry {
    std::uint64_t height = 0;
    std::uint64_t block_time = 0;  // the timestamp of the block at that height
    Hash512 txid{};
    std::uint64_t received_atoms = 0;
    std::uint64_t spent_atoms = 0;
};

// Every transaction of the active chain that pays `owner` or spends what paid it, in chain
// order. Change coming back in a payment shows as received in the same entry as the spent
// inputs. Blocks are read back from the chain file (read_block_body's failures).
std::vector<HistoryEntry> owner_history(const ChainState& chain, const KeyId& owner);

// owner_history one block at a time, for a reader that keeps what it read: `received` holds
// the owner's outputs seen so far and not yet spent, and `history` grows by the block's
// entries. Blocks must come in chain order.
struct OwnerHistory {
    std::map<Outpoint, std::uint64_t> received;
    std::vector<HistoryEntry> history;
};
void add_block_to_history(OwnerHistory& so_far, const Block& block, const KeyId& owner);

// The height of the active block that holds the transaction `txid`, searched from the tip
// down; nothing when no block after genesis has it.
std::optional<std::uint64_t> confirmation_height(const ChainState& chain, const Hash512& txid);

// Where a signed payment stands in the active chain. Once another transaction in the
// active chain spends one of its inputs it can never be mined there; until then it may.
struct PaymentStanding {
    enum class Kind { unconfirmed, confirmed, conflicted };
    Kind kind = Kind::unconfirmed;
    // The block holding the payment (confirmed) or the one spending its input (conflicted).
    std::uint64_t height = 0;
    // The transaction that spent one of its inputs (conflicted only).
    Hash512 spender{};
};

// One walk from the tip down, as confirmation_height; the first block that holds the
// payment or a spend of one of its inputs decides (both cannot be in the active chain).
PaymentStanding payment_standing(const ChainState& chain, const Transaction& payment);

}  // namespace vorn
