#pragma once

#include <optional>
#include <vector>

#include "core/chain_state.hpp"
#include "tests/support/mldsa_test_key.hpp"

namespace vorn::test {

// A key id of 32 equal bytes: an owner that no test needs to spend from.
inline KeyId owner(std::uint8_t tag) {
    KeyId id;
    id.fill(tag);
    return id;
}

// A key that can own and spend outputs.
struct TestKey {
    MlDsaTestKey key;
    KeyId id = key_id(key.public_key());
};

// An output to spend together with the coin it holds and the key that owns it.
struct Spendable {
    Outpoint outpoint;
    Coin coin;
    const TestKey* owner = nullptr;
};

// Signs every input of a transaction spending `inputs` on `network`.
Transaction make_spend(NetworkId network, const std::vector<Spendable>& inputs,
                       std::vector<TxOutput> outputs);

// The first output of a block's coinbase, as the UTXO set holds it.
Spendable coinbase_output(const Block& block, const TestKey& owner);

// Builds valid chains on the local network (trivial proof of work): each block is a child
// of any indexed block, a minute after its parent, with a coinbase claiming subsidy plus
// fees unless told otherwise.
class ChainBuilder {
public:
    explicit ChainBuilder(ChainLimits limits = {});

    ChainState& state() { return state_; }
    const Hash512& tip() const { return state_.tip; }

    struct BlockPlan {
        std::optional<Hash512> parent;  // the tip when absent
        KeyId owner{};
        std::vector<Transaction> transactions;
        std::optional<std::uint64_t> coinbase_value;
        std::optional<std::uint64_t> timestamp;
    };

    // A mined block, not yet accepted.
    Block make_block(const BlockPlan& plan);
    // make_block, then accept_block; returns the block.
    Block add_block(const BlockPlan& plan);
    // `count` empty blocks on `parent` (the tip when absent); returns the last one.
    Block extend(std::size_t count, const KeyId& owner = {},
                 std::optional<Hash512> parent = std::nullopt);

    // Re-mines a block whose header was changed by a test, so only the change is wrong.
    static void mine(Header& header);

private:
    ChainState state_;
};

}  // namespace vorn::test
