#pragma once

#include <cstdint>
#include <set>
#include <span>

#include "core/chain_state.hpp"
#include "wallet/payment.hpp"

namespace vorn {

// The wallet's own payments, signed and handed to its node but not yet in a block, still
// own the coins they spend: a second payment choosing any of them would be a double spend
// that one of the two loses. Until a block settles them those coins stay out of coin
// selection and out of what the wallet may spend. Once a block holds a payment, or another
// transaction spent one of its inputs, its coins have left the unspent set anyway.

// Every outpoint spent by one of the `sent` payments.
std::set<Outpoint> pending_outpoints(std::span<const Transaction> sent);

// A coin filter for build_payment that accepts only coins none of those outpoints names.
CoinFilter outside_of(std::set<Outpoint> pending);

// What `owner` may spend in the block after the tip once the pending outpoints are left
// out: the spendable balance less the pending payments' inputs.
std::uint64_t spendable_outside(const ChainState& chain, const KeyId& owner,
                                const std::set<Outpoint>& pending);

}  // namespace vorn
