#include "core/validation.hpp"

#include <set>

#include "core/encoding_limits.hpp"
#include "core/errors.hpp"
#include "core/mldsa.hpp"
#include "core/money.hpp"

namespace vorn {

namespace {

// a + b, or "money range" when the sum would pass the money limit.
std::uint64_t add_money(std::uint64_t a, std::uint64_t b) {
    require(a <= kMoneyLimit && b <= kMoneyLimit - a, "money range");
    return a + b;
}

std::uint64_t sum_outputs(const Transaction& tx) {
    std::uint64_t total = 0;
    for (const TxOutput& output : tx.outputs) {
        require(output.value != 0, "zero output");
        total = add_money(total, output.value);
    }
    return total;
}

// Checks and sums the inputs of a non-coinbase transaction; the spent coins stay in the
// view until the caller marks them spent.
std::uint64_t spend_inputs(const Transaction& tx, const CoinsView& view, std::uint64_t height,
                           NetworkId network) {
    std::set<Outpoint> distinct;
    for (const TxInput& input : tx.inputs) {
        require(distinct.insert(input.prevout).second, "double spend");
    }
    std::uint64_t total = 0;
    for (std::uint32_t j = 0; j < tx.inputs.size(); ++j) {
        const TxInput& input = tx.inputs[j];
        const Coin* coin = view.lookup(input.prevout);
        require(coin != nullptr, "missing UTXO");
        if (coin->coinbase) {
            require(height >= coin->height && height - coin->height >= kCoinbaseMaturity,
                    "immature coinbase");
        }
        require(key_id(input.public_key) == coin->owner, "wrong owner");
        require(mldsa_verify(input.public_key, signature_message(network, tx, j, *coin),
                             input.signature),
                "invalid or unavailable ML-DSA signature");
        total = add_money(total, coin->value);
    }
    return total;
}

}  // namespace

ValidationResult validate_transactions(const Block& block, const CoinsView& view) {
    const std::uint64_t height = block.header.height;
    const NetworkId network = block.header.network;
    require(height >= 1 && !block.transactions.empty(), "missing coinbase");

    CoinsView working(&view);
    std::set<Hash512> seen;
    std::uint64_t fees = 0;
    std::uint64_t coinbase_total = 0;

    for (std::size_t i = 0; i < block.transactions.size(); ++i) {
        const Transaction& tx = block.transactions[i];
        const bool is_coinbase = i == 0;
        require(tx.version == 1 && (is_coinbase || !tx.outputs.empty()),
                "transaction version or empty outputs");
        require(tx.inputs.size() <= kMaxTransactionInputs &&
                    tx.outputs.size() <= kMaxTransactionOutputs,
                "transaction limits");
        Hash512 txid = transaction_id(tx);
        require(seen.insert(txid).second, "duplicate transaction");
        require(is_coinbase ? tx.inputs.empty() && tx.coinbase_height == height
                            : !tx.inputs.empty() && tx.coinbase_height == 0,
                "coinbase structure");
        std::uint64_t out = sum_outputs(tx);

        if (is_coinbase) {
            coinbase_total = out;
        } else {
            std::uint64_t in = spend_inputs(tx, working, height, network);
            require(in >= out, "overspend");
            fees = add_money(fees, in - out);
            for (const TxInput& input : tx.inputs) working.set(input.prevout, std::nullopt);
        }

        for (std::uint32_t k = 0; k < tx.outputs.size(); ++k) {
            Outpoint created{txid, k};
            require(working.lookup(created) == nullptr, "UTXO overwrite");
            working.set(created,
                        Coin{tx.outputs[k].value, tx.outputs[k].owner, height, is_coinbase});
        }
    }

    std::uint64_t subsidy = block_subsidy(height);
    require(subsidy <= kMoneyLimit && fees <= kMoneyLimit - subsidy, "money range");
    require(coinbase_total <= subsidy + fees, "excess coinbase reward");
    return ValidationResult{working.collect_delta(), fees};
}

}  // namespace vorn
