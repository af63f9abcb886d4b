// vorn-devtx: signed payments for tests, from a key given by its seed on the command line,
// so a test can own funds at a fixed address without a wallet file or a console. Not a
// wallet: the seed is not protected in any way; people use vorn-wallet.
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
#include "core/network_profile.hpp"
#include "program/console_entry.hpp"
#include "storage/chain_file.hpp"
#include "storage/private_file.hpp"
#include "wallet/payment.hpp"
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
    KeyId owner = wallet_key_id(key);

    const std::uint64_t next_height = chain.tip_entry().header.height + 1;
    std::optional<std::pair<Outpoint, Coin>> spent;
    for (const auto& [outpoint, coin] : chain.active_set()) {
        if (coin.owner != owner || !is_spendable_at(coin, next_height)) continue;
        if (skip-- == 0) {
            spent.emplace(outpoint, coin);
            break;
        }
    }
    require(spent.has_value(), "no such mature output of this key");
    require(amount >= 1 && amount <= spent->second.value, "amount exceeds the spent output");

    // The wallet's own payment builder, held to that one output: the rest is the fee.
    Transaction tx = build_payment(
        key, chain, owner, amount, spent->second.value - amount,
        [&](const Outpoint& outpoint, const Coin&) { return outpoint == spent->first; });
    write_new_private_file(arguments[5], encode_transaction(tx, true));
    std::cout << to_hex(transaction_id(tx)) << "\n";
}

int run(const std::vector<std::string>& arguments) {
    if (arguments.size() == 2 && arguments[0] == "address") {
        WalletKey key = key_from_hex(arguments[1]);
        std::cout << encode_address(wallet_key_id(key), kProfile.network) << "\n";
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
