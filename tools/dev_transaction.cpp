// vorn-devtx: signed payments for development networks and tests, from a key given by its
// seed on the command line. Not a wallet: the seed is not protected in any way.
//
//   vorn-devtx address SEED_HEX
//   vorn-devtx pay CHAIN SEED_HEX SKIP AMOUNT OUTPUT
//
// `pay` spends the key's next mature output (after skipping SKIP of them, in outpoint order)
// into one output of AMOUNT atoms back to the same key, the rest being the fee, and writes
// the signed transaction to the new file OUTPUT.
#include <iostream>

#include "core/address.hpp"
#include "core/decimal_text.hpp"
#include "core/errors.hpp"
#include "core/hex.hpp"
#include "core/money.hpp"
#include "core/network_profile.hpp"
#include "platform/console_entry.hpp"
#include "policy/relay_policy.hpp"
#include "storage/chain_file.hpp"
#include "storage/private_file.hpp"
#include "wallet/wallet_key.hpp"

namespace vorn {
namespace {

WalletKey key_from_hex(const std::string& seed_hex) {
    std::optional<Bytes> seed = from_hex(seed_hex);
    require(seed && seed->size() == kWalletSeedBytes, "seed must be 64 hexadecimal digits");
    return wallet_key_from_seed(*seed);
}

std::uint64_t number(const std::string& text, const char* message) {
    std::optional<std::uint64_t> value = parse_decimal_u64(text);
    require(value.has_value(), message);
    return *value;
}

void pay(const std::vector<std::string>& arguments) {
    ChainState chain = open_chain_file(arguments[1], kProfile.network);
    WalletKey key = key_from_hex(arguments[2]);
    std::uint64_t skip = number(arguments[3], "skip must be a decimal count");
    std::uint64_t amount = number(arguments[4], "amount must be decimal atoms");
    Bytes public_key = wallet_public_key(key);
    KeyId owner = key_id(public_key);

    const std::uint64_t next_height = chain.tip_entry().header.height + 1;
    const std::pair<const Outpoint, Coin>* spent = nullptr;
    for (const auto& entry : chain.active_set()) {
        const Coin& coin = entry.second;
        bool mature = !coin.coinbase || next_height - coin.height >= kCoinbaseMaturity;
        if (coin.owner != owner || !mature) continue;
        if (skip-- == 0) {
            spent = &entry;
            break;
        }
    }
    require(spent != nullptr, "no such mature output of this key");
    require(amount >= 1 && amount <= spent->second.value, "amount exceeds the spent output");

    Transaction tx;
    tx.inputs.push_back(TxInput{spent->first, public_key, {}});
    tx.outputs.push_back(TxOutput{amount, owner});
    tx.inputs[0].signature =
        sign_with_wallet_key(key, signature_message(kProfile.network, tx, 0, spent->second));
    check_relay_policy(tx, false);
    write_new_private_file(arguments[5], encode_transaction(tx, true));
    std::cout << to_hex(transaction_id(tx)) << "\n";
}

int run(const std::vector<std::string>& arguments) {
    if (arguments.size() == 2 && arguments[0] == "address") {
        WalletKey key = key_from_hex(arguments[1]);
        std::cout << encode_address(key_id(wallet_public_key(key)), kProfile.network) << "\n";
        return kExitSuccess;
    }
    if (arguments.size() == 6 && arguments[0] == "pay") {
        pay(arguments);
        return kExitSuccess;
    }
    return kExitUsage;
}

}  // namespace
}  // namespace vorn

int main(int argc, char** argv) {
    return vorn::run_console_program(
        argc, argv,
        {"Usage: vorn-devtx address SEED_HEX | pay CHAIN SEED_HEX SKIP AMOUNT OUTPUT\n",
         vorn::run});
}
