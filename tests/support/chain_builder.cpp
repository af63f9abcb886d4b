/*
 * Builds signed spends and mined blocks for tests, on a chain state the builder owns. A block is
 * assembled on a chosen parent, given its reward and merkle root, then mined; accepting it into
 * the state is a separate step, so a test can also make a block and hand it to another state.
 */
#include "tests/support/chain_builder.hpp"

#include "core/money.hpp"
#include "core/pow.hpp"
#include "core/validation.hpp"

namespace vorn::test {

Transaction make_spend(NetworkId network, const std::vector<Spendable>& inputs,
                       std::vector<TxOutput> outputs) {
    Transaction tx;
    tx.outputs = std::move(outputs);
    for (const Spendable& input : inputs) {
        tx.inputs.push_back(TxInput{input.outpoint, input.owner->key.public_key(), {}});
    }
    // Every input's key is part of what each signature covers, so sign after all are set.
    for (std::uint32_t j = 0; j < inputs.size(); ++j) {
        tx.inputs[j].signature =
            inputs[j].owner->key.sign(signature_message(network, tx, j, inputs[j].coin));
    }
    return tx;
}

// The result keeps a pointer to owner, so the key must outlive it. A coinbase without outputs
// makes at() throw.
Spendable coinbase_output(const Block& block, const TestKey& owner) {
    const Transaction& coinbase = block.transactions.at(0);
    return Spendable{
        Outpoint{transaction_id(coinbase), 0},
        Coin{coinbase.outputs.at(0).value, coinbase.outputs.at(0).owner, block.header.height, true},
        &owner};
}

ChainBuilder::ChainBuilder(ChainLimits limits) : state_(kLocalNet, limits) {}

// The nonce search works on the finished header, so every other field must be set before this
// call.
void ChainBuilder::mine(Header& header) {
    header.nonce = 0;
    search_nonce(header, 1'000'000);
}

// Leaves the state unchanged; the parent must already be in its index.
Block ChainBuilder::make_block(const BlockPlan& plan) {
    const Hash512 parent_id = plan.parent.value_or(state_.tip);
    const Header& parent = state_.index.at(parent_id).header;

    Block block;
    Header& header = block.header;
    header.network = state_.network;
    header.height = parent.height + 1;
    header.prev = parent_id;
    header.timestamp = plan.timestamp.value_or(parent.timestamp + 60);
    header.target = next_target(state_, parent_id);

    Transaction coinbase;
    coinbase.coinbase_height = header.height;
    // The coinbase goes in first and without outputs, because its value depends on the fees of the
    // transactions after it.
    block.transactions.push_back(coinbase);
    block.transactions.insert(block.transactions.end(), plan.transactions.begin(),
                              plan.transactions.end());

    std::uint64_t value = 0;
    if (plan.coinbase_value) {
        value = *plan.coinbase_value;
    } else {
        // Fees are what validation of the block without a reward reports; a block a test
        // means to be invalid keeps the bare subsidy.
        value = block_subsidy(header.height);
        try {
            // Fees are judged against the coins as of the parent, so side-branch spends count too.
            // A spend leaving 1000 atoms over makes the reward the subsidy plus 1000.
            value += validate_transactions(block, view_at(state_, parent_id)).fees;
        } catch (const Invalid&) {
        }
    }
    // A planned value of 0 leaves the coinbase with no output. The output must be added before the
    // merkle root is taken, and the root before mining.
    if (value > 0) block.transactions.front().outputs.push_back(TxOutput{value, plan.owner});
    header.merkle_root = merkle_root(block.transactions);
    mine(header);
    return block;
}

Block ChainBuilder::add_block(const BlockPlan& plan) {
    Block block = make_block(plan);
    accept_block(state_, block);
    return block;
}

Block ChainBuilder::extend(std::size_t count, const KeyId& owner, std::optional<Hash512> parent) {
    Block block;
    for (std::size_t i = 0; i < count; ++i) {
        block = add_block({.parent = parent, .owner = owner});
        // Naming the new block as the next parent keeps a side branch growing while the tip is
        // still elsewhere. With a count of 0 the returned block is default-constructed.
        parent = block_id(block.header);
    }
    return block;
}

}  // namespace vorn::test
