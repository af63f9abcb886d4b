/*
 * Turns an amount and a fee into a signed payment from the key's own coins. build_payment runs the
 * steps in order: choose_coins picks the inputs and works out the change, unsigned_payment lays
 * out the transaction, the relay policy is checked, and then each input is signed. Amount parsing,
 * display and the high-fee test stand apart from that path.
 */
#include "wallet/payment.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "core/decimal_text.hpp"
#include "core/errors.hpp"
#include "core/money.hpp"
#include "policy/relay_policy.hpp"

namespace vorn {

std::uint64_t parse_atoms(std::string_view text) {
    std::optional<std::uint64_t> value = parse_decimal_u64(text);
    require(value.has_value() && *value <= kMoneyLimit, "invalid atomic-unit amount");
    return *value;
}

std::string format_vorn(std::uint64_t atoms) {
    // The remainder loses its leading zeros as a number, so it is padded back to eight digits:
    // 5000 becomes 00005000.
    std::string fraction = std::to_string(atoms % kAtomsPerVorn);
    return std::to_string(atoms / kAtomsPerVorn) + "." + std::string(8 - fraction.size(), '0') +
           fraction;
}

bool fee_is_unusually_high(std::uint64_t amount, std::uint64_t fee) {
    // The smaller of the two sets the bound; a fee equal to it is not flagged, one atom more is.
    return fee > std::min(amount, kAtomsPerVorn);
}

Transaction build_payment(const WalletKey& key, const ChainState& chain, const KeyId& recipient,
                          std::uint64_t amount, std::uint64_t fee) {
    return build_payment(key, chain, recipient, amount, fee, nullptr);
}

CoinChoice choose_coins(const ChainState& chain, const KeyId& owner, std::uint64_t amount,
                        std::uint64_t fee, const CoinFilter& also_eligible) {
    // The amount is bounded first, so the subtraction cannot wrap, and amount + fee below stays
    // within kMoneyLimit.
    require(amount != 0 && amount <= kMoneyLimit && fee <= kMoneyLimit - amount,
            "payment amount or fee range");
    const Header& tip = chain.tip_entry().header;
    require(tip.height != std::numeric_limits<std::uint64_t>::max(), "payment height overflow");
    const std::uint64_t next_height = tip.height + 1;
    const std::uint64_t target = amount + fee;
    CoinChoice choice;
    // Coins in outpoint order, whether the chain holds them all in memory or reads them from
    // its store, until the target is met.
    chain.active.visit([&](const Outpoint& outpoint, const Coin& coin) {
        // The visit goes on after the target is met, so later coins are passed over here. For a
        // target of 70, coins of 40, 50 and 30 give 40 and 50, with 20 as change.
        if (choice.sum >= target) return;
        if (coin.owner != owner || !is_spendable_at(coin, next_height)) return;
        // The filter sees only mature coins of the owner, so it can narrow the choice but never
        // widen it.
        if (also_eligible && !also_eligible(outpoint, coin)) return;
        require(choice.coins.size() < kMaxPaymentInputs, "too many payment inputs");
        require(coin.value <= kMoneyLimit - choice.sum, "payment sum overflow");
        choice.coins.emplace_back(outpoint, coin);
        choice.sum += coin.value;
    });
    require(choice.sum >= target, "insufficient mature funds");
    choice.change = choice.sum - target;
    return choice;
}

Transaction unsigned_payment(const CoinChoice& choice, ByteSpan public_key, const KeyId& owner,
                             const KeyId& recipient, std::uint64_t amount) {
    Transaction tx;
    for (const auto& [outpoint, coin] : choice.coins) {
        tx.inputs.push_back(TxInput{outpoint, Bytes(public_key.begin(), public_key.end()), {}});
    }
    tx.outputs.push_back(TxOutput{amount, recipient});
    // An exact match adds no second output, rather than one of zero value.
    if (choice.change != 0) tx.outputs.push_back(TxOutput{choice.change, owner});
    return tx;
}

Transaction build_payment(const WalletKey& key, const ChainState& chain, const KeyId& recipient,
                          std::uint64_t amount, std::uint64_t fee,
                          const CoinFilter& also_eligible) {
    const Bytes public_key = wallet_public_key(key);
    const KeyId owner = key_id(public_key);
    const CoinChoice choice = choose_coins(chain, owner, amount, fee, also_eligible);
    Transaction tx = unsigned_payment(choice, public_key, owner, recipient, amount);
    // A payment the network would not relay is refused before anything is signed.
    check_relay_policy(tx, true);

    const NetworkId network = chain.tip_entry().header.network;
    // Inputs were added in the order of choice.coins, so index i pairs each input with the coin it
    // spends. Signing waits until all inputs and outputs are in place, because signature_message
    // is given the whole transaction.
    for (std::uint32_t i = 0; i < tx.inputs.size(); ++i) {
        tx.inputs[i].signature =
            sign_with_wallet_key(key, signature_message(network, tx, i, choice.coins[i].second));
    }
    encode_transaction(tx, true);
    return tx;
}

}  // namespace vorn
