#include "core/validation.hpp"

#include <exception>
#include <optional>
#include <set>

#include "core/encoding_limits.hpp"
#include "core/errors.hpp"
#include "core/money.hpp"

namespace vorn {

namespace {

constexpr const char* kSignatureMessage = "invalid or unavailable ML-DSA signature";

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
// view until the caller marks them spent, and are left in `spent` in input order for it to
// do so. Each signature is set aside in `signatures` at the point where it is due, for the
// caller to verify with all the others. `key_ids`, when given, are the inputs' key ids in
// order.
std::uint64_t spend_inputs(const Transaction& tx, const CoinsView& view, std::uint64_t height,
                           NetworkId network, const KeyId* key_ids, std::vector<const Coin*>& spent,
                           std::vector<SignatureJob>& signatures) {
    std::set<Outpoint> distinct;
    for (const TxInput& input : tx.inputs) {
        require(distinct.insert(input.prevout).second, "double spend");
    }
    std::uint64_t total = 0;
    for (std::uint32_t j = 0; j < tx.inputs.size(); ++j) {
        const TxInput& input = tx.inputs[j];
        const Coin* coin = view.lookup(input.prevout);
        require(coin != nullptr, "missing UTXO");
        require(is_spendable_at(*coin, height), "immature coinbase");
        require((key_ids ? key_ids[j] : key_id(input.public_key)) == coin->owner, "wrong owner");
        signatures.push_back(SignatureJob{network, &tx, j, *coin});
        spent.push_back(coin);
        total = add_money(total, coin->value);
    }
    return total;
}

// What one transaction adds to its block once every rule of its own has passed.
struct TransactionTally {
    Hash512 txid{};
    std::uint64_t outputs = 0;  // the coinbase's claim, for the coinbase
    std::uint64_t fee = 0;
};

// Every rule of `tx` as the transaction at `position` of a block at `height`, whose earlier
// transactions have the ids `seen` and pay `fees`. Only `working` changes (the inputs
// spent, the outputs created); what the transaction adds to the block's tally is returned
// for the caller to record. `txid` and `key_ids`, when given, are the transaction's id and
// its inputs' key ids.
TransactionTally check_transaction(const Transaction& tx, std::size_t position,
                                   std::uint64_t height, NetworkId network,
                                   const std::set<Hash512>& seen, std::uint64_t fees,
                                   CoinsView& working, const Hash512* txid, const KeyId* key_ids,
                                   std::vector<SignatureJob>& signatures) {
    const bool is_coinbase = position == 0;
    require(tx.version == 1 && (is_coinbase || !tx.outputs.empty()),
            "transaction version or empty outputs");
    require(
        tx.inputs.size() <= kMaxTransactionInputs && tx.outputs.size() <= kMaxTransactionOutputs,
        "transaction limits");
    TransactionTally tally;
    tally.txid = txid ? *txid : transaction_id(tx);
    require(!seen.contains(tally.txid), "duplicate transaction");
    require(is_coinbase ? tx.inputs.empty() && tx.coinbase_height == height
                        : !tx.inputs.empty() && tx.coinbase_height == 0,
            "coinbase structure");
    tally.outputs = sum_outputs(tx);

    if (!is_coinbase) {
        std::vector<const Coin*> spent;
        spent.reserve(tx.inputs.size());
        std::uint64_t in = spend_inputs(tx, working, height, network, key_ids, spent, signatures);
        require(in >= tally.outputs, "overspend");
        tally.fee = in - tally.outputs;
        add_money(fees, tally.fee);
        // The coins found stay where they are until the sets: a view's nodes and a coin
        // set's do not move when other outpoints come in.
        for (std::size_t j = 0; j < tx.inputs.size(); ++j) {
            working.set(tx.inputs[j].prevout, std::nullopt, spent[j]);
        }
    }

    // Cannot fail: a coinbase names its height and every other transaction spends coins
    // that exist once, so an id never recurs while its outputs are unspent. One search for
    // the id answers for all the outputs when the view has no coin of it.
    const bool id_in_use = working.may_hold_txid(tally.txid);
    for (std::uint32_t k = 0; k < tx.outputs.size(); ++k) {
        Outpoint created{tally.txid, k};
        require(!id_in_use || working.lookup(created) == nullptr, "UTXO overwrite");
        working.set(created, Coin{tx.outputs[k].value, tx.outputs[k].owner, height, is_coinbase},
                    nullptr);
    }
    return tally;
}

// The rules on the block as a whole, once its transactions have passed theirs.
void check_totals(std::uint64_t height, std::uint64_t fees, std::uint64_t coinbase_total) {
    std::uint64_t subsidy = block_subsidy(height);
    require(subsidy <= kMoneyLimit && fees <= kMoneyLimit - subsidy, "money range");
    require(coinbase_total <= subsidy + fees, "excess coinbase reward");
}

// Runs `rules`, which set aside the signatures due before the first rule that fails (all of
// them when none does), then verifies those together and returns what `rules` returned. A
// bad one among them would have been met first, and every signature failure reads the
// same, so a bad signature decides the message ahead of the failed rule.
template <typename Rules>
auto check_with_signatures(SignatureChecker& signatures, Rules&& rules) {
    std::vector<SignatureJob> jobs;
    std::optional<decltype(rules(jobs))> result;
    std::exception_ptr failed_rule;
    try {
        result.emplace(rules(jobs));
    } catch (...) {
        failed_rule = std::current_exception();
    }
    require(signatures.verify_all(jobs), kSignatureMessage);
    if (failed_rule) std::rethrow_exception(failed_rule);
    return std::move(*result);
}

// Every rule but the signatures, in order; the signatures due before the first failing rule
// (all of them when none fails) are left in `signatures`.
ValidationResult check_rules(const Block& block, const CoinsView& view, const BlockHashes* hashes,
                             std::vector<SignatureJob>& signatures) {
    const std::uint64_t height = block.header.height;
    const NetworkId network = block.header.network;
    require(height >= 1 && !block.transactions.empty(), "missing coinbase");

    CoinsView working(&view);
    std::set<Hash512> seen;
    std::uint64_t fees = 0;
    std::uint64_t coinbase_total = 0;

    // Inputs of the transactions before this one, where its key ids start.
    std::size_t inputs_before = 0;
    for (std::size_t i = 0; i < block.transactions.size(); ++i) {
        const Transaction& tx = block.transactions[i];
        const KeyId* key_ids =
            hashes && !hashes->key_ids.empty() ? hashes->key_ids.data() + inputs_before : nullptr;
        const TransactionTally tally =
            check_transaction(tx, i, height, network, seen, fees, working,
                              hashes ? &hashes->txids[i] : nullptr, key_ids, signatures);
        seen.insert(tally.txid);
        fees += tally.fee;
        if (i == 0) coinbase_total = tally.outputs;
        inputs_before += tx.inputs.size();
    }

    check_totals(height, fees, coinbase_total);
    return ValidationResult{working.collect_delta(), fees};
}

}  // namespace

ValidationResult validate_transactions(const Block& block, const CoinsView& view,
                                       SignatureChecker& signatures, const BlockHashes* hashes) {
    require(!hashes || hashes->txids.size() == block.transactions.size(), "transaction ids");
    return check_with_signatures(signatures, [&](std::vector<SignatureJob>& jobs) {
        return check_rules(block, view, hashes, jobs);
    });
}

ValidationResult validate_transactions(const Block& block, const CoinsView& view) {
    SequentialSignatureChecker signatures;
    return validate_transactions(block, view, signatures);
}

BlockAssembly::BlockAssembly(const ActiveCoins& coins, NetworkId network, std::uint64_t height)
    : view_(coins), network_(network), height_(height) {
    require(height >= 1, "missing coinbase");
    Transaction coinbase;
    coinbase.version = 1;
    coinbase.coinbase_height = height;
    SequentialSignatureChecker none;
    append(coinbase, none);
}

BlockAssembly::Addition BlockAssembly::check(const Transaction& tx, SignatureChecker& signatures,
                                             const Hash512* txid) const {
    CoinsView trial(&view_);
    const TransactionTally tally =
        check_with_signatures(signatures, [&](std::vector<SignatureJob>& jobs) {
            TransactionTally checked = check_transaction(tx, transactions_, height_, network_,
                                                         seen_, fees_, trial, txid, nullptr, jobs);
            check_totals(height_, fees_ + checked.fee,
                         transactions_ == 0 ? checked.outputs : claimed_);
            return checked;
        });
    return Addition{tally.txid, tally.fee, transactions_ == 0 ? tally.outputs : 0,
                    trial.collect_delta()};
}

void BlockAssembly::commit(const Addition& addition) {
    for (const DeltaEntry& entry : addition.delta) view_.set(entry.outpoint, entry.after);
    seen_.insert(addition.txid);
    fees_ += addition.fee;
    if (transactions_ == 0) claimed_ = addition.claimed;
    ++transactions_;
}

}  // namespace vorn
