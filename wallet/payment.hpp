#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/chain_state.hpp"
#include "wallet/wallet_key.hpp"

namespace vorn {

// Payments never take more inputs than a transaction may hold.
inline constexpr std::size_t kMaxPaymentInputs = 10'000;

// An amount typed in atoms: a non-empty run of ASCII digits (leading zeros allowed) of at
// most 2,100,000,000,000,000; "invalid atomic-unit amount" otherwise. Zero is a valid text.
std::uint64_t parse_atoms(std::string_view text);

// Atoms as whole VORN, a point and exactly eight digits: 1 is "0.00000001".
std::string format_vorn(std::uint64_t atoms);

// A fee above the smaller of the amount and one VORN deserves a second look.
bool fee_is_unusually_high(std::uint64_t amount, std::uint64_t fee);

// The coins a payment of `amount` plus `fee` spends: the owner's outputs spendable in the
// block after the tip that `also_eligible` accepts (all when it is empty), in outpoint
// order, until they cover the target. "payment amount or fee range", "payment height
// overflow", "too many payment inputs", "payment sum overflow", "insufficient mature funds".
struct CoinChoice {
    std::vector<std::pair<Outpoint, Coin>> coins;
    std::uint64_t sum = 0;
    std::uint64_t change = 0;
};
using CoinFilter = std::function<bool(const Outpoint&, const Coin&)>;
CoinChoice choose_coins(const ChainState& chain, const KeyId& owner, std::uint64_t amount,
                        std::uint64_t fee, const CoinFilter& also_eligible);

// The payment choose_coins makes, unsigned: inputs carrying `public_key` and no signature,
// the recipient's output, then the change if there is any.
Transaction unsigned_payment(const CoinChoice& choice, ByteSpan public_key, const KeyId& owner,
                             const KeyId& recipient, std::uint64_t amount);

// A signed payment of `amount` atoms to `recipient` with `fee` atoms left to the miner,
// spending the key's outputs spendable in the block after the tip, in outpoint order, until
// they cover amount and fee; what is left over goes back to the key as a second output. The
// unsigned form passes the relay policy before anything is signed, and the signed encoding
// is within the transaction limits. "payment amount or fee range", "payment height
// overflow", "too many payment inputs", "payment sum overflow", "insufficient mature
// funds", the relay policy's failures, the signing's and the encoding's.
Transaction build_payment(const WalletKey& key, const ChainState& chain, const KeyId& recipient,
                          std::uint64_t amount, std::uint64_t fee);

// The same with fewer candidates: only the key's spendable outputs that `also_eligible`
// accepts are used (a development tool picks one particular output this way, and the
// panel leaves out the coins of its pending payments).
Transaction build_payment(const WalletKey& key, const ChainState& chain, const KeyId& recipient,
                          std::uint64_t amount, std::uint64_t fee, const CoinFilter& also_eligible);

}  // namespace vorn
