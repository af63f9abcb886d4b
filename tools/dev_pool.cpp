// vorn-devpool: a development chain with a full saved mempool, for tests and benchmarks of
// the pool's rebuilds. The key of SEED_HEX gets a matured coinbase split into
// TRANSACTIONS x INPUTS coins; the mempool file beside the chain holds TRANSACTIONS signed
// payments, each spending INPUTS of those coins back to the same key.
//
//   vorn-devpool CHAIN SEED_HEX TRANSACTIONS INPUTS
//
// CHAIN must not exist; it is written as a journal, and CHAIN.mempool beside it. Not a
// wallet: the seed is not protected in any way.
#include <iostream>

#include "core/chain_state.hpp"
#include "core/decimal_text.hpp"
#include "core/errors.hpp"
#include "core/hex.hpp"
#include "core/money.hpp"
#include "core/network_profile.hpp"
#include "core/pow.hpp"
#include "node/mempool_file.hpp"
#include "program/console_entry.hpp"
#include "policy/relay_policy.hpp"
#include "storage/journal_writer.hpp"
#include "storage/private_file.hpp"
#include "wallet/wallet_key.hpp"

namespace vorn {
namespace {

constexpr std::uint64_t kSecondsBetweenBlocks = 60;
constexpr std::uint64_t kFee = 1'000;

std::uint64_t number(const std::string& text, std::uint64_t most, const char* message) {
    std::optional<std::uint64_t> value = parse_decimal_u64(text);
    require(value && *value >= 1 && *value <= most, message);
    return *value;
}

// The next block on the tip paying `owner`, carrying `transactions`, mined and accepted.
void add_block(ChainState& chain, const KeyId& owner,
               const std::vector<Transaction>& transactions) {
    const std::uint64_t timestamp = chain.tip_entry().header.timestamp + kSecondsBetweenBlocks;
    Block block = build_candidate(chain, owner, timestamp, transactions);
    search_nonce(block.header, std::uint64_t(1) << 40);
    accept_block(chain, block);
}

// Spends `coins` (all the key's) into `outputs`, each input signed by the key.
Transaction signed_spend(const WalletKey& key, const std::vector<std::pair<Outpoint, Coin>>& coins,
                         std::vector<TxOutput> outputs) {
    Transaction tx;
    tx.version = 1;
    tx.outputs = std::move(outputs);
    for (const auto& [outpoint, coin] : coins) {
        tx.inputs.push_back(TxInput{outpoint, wallet_public_key(key), {}});
    }
    for (std::uint32_t j = 0; j < tx.inputs.size(); ++j) {
        tx.inputs[j].signature =
            sign_with_wallet_key(key, signature_message(kProfile.network, tx, j, coins[j].second));
    }
    return tx;
}

int run(const std::vector<std::string>& arguments) {
    if (arguments.size() != 4) return kExitUsage;
    const std::string& chain_path = arguments[0];
    std::optional<Bytes> seed = from_hex(arguments[1]);
    require(seed && seed->size() == kWalletSeedBytes, "seed must be 64 hexadecimal digits");
    const std::uint64_t count =
        number(arguments[2], kMaxMempoolTransactions, "transactions must be 1..64");
    const std::uint64_t inputs = number(arguments[3], 32, "inputs must be 1..32");
    const WalletKey key = wallet_key_from_seed(*seed);
    const KeyId owner = wallet_key_id(key);

    ChainState chain(kProfile.network, ChainLimits{});
    add_block(chain, owner, {});
    const Hash512 funding = chain.tip;
    for (std::uint64_t i = 0; i < kCoinbaseMaturity; ++i) add_block(chain, KeyId{}, {});

    const Outpoint coinbase{transaction_id(chain.entry(funding).body->front()), 0};
    const Coin funds = chain.active_set().at(coinbase);
    const std::uint64_t piece = funds.value / (count * inputs);
    const Transaction split = signed_spend(key, {{coinbase, funds}},
                                           std::vector<TxOutput>(count * inputs, {piece, owner}));
    add_block(chain, KeyId{}, {split});

    const Hash512 split_id = transaction_id(split);
    const Coin split_coin{piece, owner, chain.tip_entry().header.height, false};
    std::vector<Transaction> pool;
    for (std::uint64_t t = 0; t < count; ++t) {
        std::vector<std::pair<Outpoint, Coin>> spent;
        for (std::uint64_t i = 0; i < inputs; ++i) {
            spent.emplace_back(Outpoint{split_id, std::uint32_t(t * inputs + i)}, split_coin);
        }
        pool.push_back(signed_spend(key, spent, {{piece * inputs - kFee, owner}}));
        check_relay_policy(pool.back(), false);
    }
    // The whole pool must be a valid block on the tip, as a node's pool always is.
    build_candidate(chain, KeyId{}, chain.tip_entry().header.timestamp + 1, pool);

    persist_journal(chain, chain_path);
    write_new_private_file(mempool_file_path(chain_path),
                           encode_mempool_file(kProfile.network, pool));
    std::cout << "height=" << chain.tip_entry().header.height << " transactions=" << count
              << " inputs=" << count * inputs << "\n";
    return kExitSuccess;
}

}  // namespace
}  // namespace vorn

int main(int argc, char** argv) {
    return vorn::run_console_program(
        argc, argv, {"Usage: vorn-devpool CHAIN SEED_HEX TRANSACTIONS INPUTS\n", vorn::run});
}
