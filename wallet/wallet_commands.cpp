#include "wallet/wallet_commands.hpp"

#include <iostream>
#include <map>
#include <set>
#include <string_view>

#include <openssl/crypto.h>

#include "core/address.hpp"
#include "core/errors.hpp"
#include "core/hex.hpp"
#include "core/mldsa.hpp"
#include "core/money.hpp"
#include "core/network_profile.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "program/console_entry.hpp"
#include "storage/chain_file.hpp"
#include "storage/private_file.hpp"
#include "wallet/chain_queries.hpp"
#include "wallet/password.hpp"
#include "wallet/payment.hpp"
#include "wallet/wallet_file.hpp"

namespace vorn {

namespace {

// `send` names the network it pays on, so a command line written for one network cannot
// move funds on another.
const std::string kNetworkFlag = "--" + std::string(kProfile.name);
const std::string kNetworkFlagRequired = "explicit " + kNetworkFlag + " required";

const std::string kUsage =
    "Usage: vorn-wallet create FILE | address FILE | backup FILE NEWFILE | balance FILE CHAIN | "
    "balance-address ADDRESS CHAIN | history FILE CHAIN | payment-status CHAIN TXFILE\n"
    "       vorn-wallet send WALLET CHAIN ADDRESS AMOUNT_ATOMS FEE_ATOMS TXFILE " +
    kNetworkFlag + "\n";

const std::string kHelp =
    "vorn-wallet: the VORN wallet of the " + std::string(kProfile.name) +
    " network. It reads chain files and never talks to a node.\n"
    "\n"
    "Commands:\n"
    "  create FILE   a new key in the new wallet file FILE; prints its address\n"
    "  address FILE   the address of the wallet in FILE\n"
    "  backup FILE NEWFILE   a second, independently encrypted copy of the wallet\n"
    "  balance FILE CHAIN   the wallet's funds in CHAIN, all and spendable in the next block\n"
    "  balance-address ADDRESS CHAIN   the same for any address, without a password\n"
    "  history FILE CHAIN   one line per transaction that paid the wallet or spent from it\n"
    "  payment-status CHAIN TXFILE   whether the signed transaction in TXFILE is in CHAIN\n"
    "  send WALLET CHAIN ADDRESS AMOUNT_ATOMS FEE_ATOMS TXFILE " +
    kNetworkFlag +
    "\n"
    "      sign a payment into the new file TXFILE (vorn-peer submit hands it to a node)\n"
    "\n"
    "  -h, --help   this text\n"
    "  --version   the program's name and version\n"
    "\n"
    "Passwords are read from the terminal only. The README explains more: \"The wallet\".\n";
const std::string kVersion = version_line("vorn-wallet");

// A signed transaction file holds one transaction encoding.
constexpr std::uint64_t kTransactionFileLimit = 4'000'000;
// The dry-run block is stamped ten minutes after the tip, as the next block would be.
constexpr std::uint64_t kDryRunSpacingSeconds = 600;

constexpr std::string_view kWalletPasswordPrompt = "Wallet password: ";
constexpr std::string_view kConfirmationWord = "SEND\n";

std::string address_of(const KeyId& owner) {
    return encode_address(owner, kProfile.network);
}

WalletKey unlock_wallet(const std::string& path) {
    SecretBytes password = read_password(kWalletPasswordPrompt);
    return open_wallet(path, password.span());
}

void print_balance(const Balance& balance) {
    std::cout << "total_atoms=" << balance.total_atoms
              << " spendable_next_block_atoms=" << balance.spendable_next_block_atoms << "\n";
}

void create(const std::string& path) {
    SecretBytes first = read_password("New wallet password (12+ bytes): ");
    SecretBytes second = read_password("Repeat password: ");
    require(first.size() == second.size() &&
                CRYPTO_memcmp(first.data(), second.data(), first.size()) == 0,
            "password mismatch");
    WalletKey key = generate_wallet_key();
    save_wallet(key, path, first.span());
    std::cout << address_of(wallet_key_id(key))
              << "\nEncrypted wallet created. Keep an offline copy and remember the password.\n";
}

void address(const std::string& path) {
    std::cout << address_of(wallet_key_id(unlock_wallet(path))) << "\n";
}

void backup(const std::string& path, const std::string& new_path) {
    SecretBytes password = read_password(kWalletPasswordPrompt);
    WalletKey key = open_wallet(path, password.span());
    save_wallet(key, new_path, password.span());
    std::cout << "Encrypted backup created; test it with the address command.\n";
}

// Straight from the chain's state store when it matches the chain file to its end, so that
// the answer costs the same however long the chain; by loading the chain otherwise.
Balance balance_in_chain(const std::string& chain_path, const KeyId& owner) {
    if (std::optional<StateStore> store = StateStore::open_for_reading(chain_path)) {
        if (std::optional<OwnerCoins> coins =
                store->owner_coins(chain_path, kProfile.network, owner)) {
            return owner_balance(*coins);
        }
    }
    return owner_balance(open_chain_for_reading(chain_path), owner);
}

void balance(const std::string& wallet_path, const std::string& chain_path) {
    WalletKey key = unlock_wallet(wallet_path);
    print_balance(balance_in_chain(chain_path, wallet_key_id(key)));
}

void balance_address(const std::string& address, const std::string& chain_path) {
    print_balance(balance_in_chain(chain_path, decode_address(address, kProfile.network)));
}

void history(const std::string& wallet_path, const std::string& chain_path) {
    WalletKey key = unlock_wallet(wallet_path);
    ChainState chain = open_chain_for_reading(chain_path);
    for (const HistoryEntry& entry : owner_history(chain, wallet_key_id(key))) {
        std::cout << "height=" << entry.height << " tx=" << to_hex(entry.txid)
                  << " received_atoms=" << entry.received_atoms
                  << " spent_atoms=" << entry.spent_atoms << "\n";
    }
}

// From the store alone, without loading the chain: confirmed by its index, or unconfirmed
// while every input is still among its owner's coins. Nothing when the store no longer
// matches the journal or an input is gone: then the chain tells who spent it.
std::optional<PaymentStanding> standing_from_store(const StateStore& store,
                                                   const std::string& chain_path,
                                                   const Transaction& payment) {
    std::optional<std::optional<std::uint64_t>> stored =
        store.confirmation_height(chain_path, kProfile.network, transaction_id(payment));
    if (!stored) return std::nullopt;
    if (*stored)
        return PaymentStanding{.kind = PaymentStanding::Kind::confirmed, .height = **stored};
    std::map<KeyId, std::set<Outpoint>> unspent;
    for (const TxInput& input : payment.inputs) {
        const KeyId owner = key_id(input.public_key);
        if (!unspent.contains(owner)) {
            std::optional<OwnerCoins> coins =
                store.owner_coins(chain_path, kProfile.network, owner);
            if (!coins) return std::nullopt;
            for (const auto& [outpoint, coin] : coins->coins) unspent[owner].insert(outpoint);
        }
        if (!unspent[owner].contains(input.prevout)) return std::nullopt;
    }
    return PaymentStanding{};
}

void print_standing(const PaymentStanding& standing, const Hash512& txid) {
    switch (standing.kind) {
        case PaymentStanding::Kind::confirmed:
            std::cout << "confirmed height=" << standing.height << " txid=" << to_hex(txid) << "\n";
            break;
        case PaymentStanding::Kind::conflicted:
            std::cout << "will never confirm txid=" << to_hex(txid)
                      << " input_spent_by=" << to_hex(standing.spender) << "\n";
            break;
        case PaymentStanding::Kind::unconfirmed:
            std::cout << "unconfirmed txid=" << to_hex(txid) << "\n";
            break;
    }
}

void payment_status(const std::string& chain_path, const std::string& transaction_path) {
    // The chain is opened first, so that a chain that cannot be read is reported before the
    // transaction file, whichever way it is read.
    std::optional<StateStore> store = StateStore::open_for_reading(chain_path);
    std::optional<ChainState> chain;
    if (!store || !store->matches_journal_end(chain_path, kProfile.network)) {
        chain = open_chain_for_reading(chain_path);
    }
    const Transaction payment =
        decode_transaction(read_whole_file(transaction_path, kTransactionFileLimit));
    if (!chain) {
        if (std::optional<PaymentStanding> standing =
                standing_from_store(*store, chain_path, payment)) {
            print_standing(*standing, transaction_id(payment));
            return;
        }
        // The node may have appended since the store was looked at, or an input was spent.
        chain = open_chain_for_reading(chain_path);
    }
    print_standing(payment_standing(*chain, payment), transaction_id(payment));
}

// Exactly the word and a line feed authorise; the first byte that cannot belong to that
// line cancels, so nothing waits for the rest of a long or endless line.
bool read_confirmation() {
    for (char expected : kConfirmationWord) {
        std::optional<std::uint8_t> byte = platform::read_input_byte();
        if (!byte || *byte != static_cast<std::uint8_t>(expected)) return false;
    }
    return true;
}

void send(const std::vector<std::string>& arguments) {
    const std::string& wallet_path = arguments[1];
    const std::string& chain_path = arguments[2];
    const KeyId recipient = decode_address(arguments[3], kProfile.network);
    const std::uint64_t amount = parse_atoms(arguments[4]);
    const std::uint64_t fee = parse_atoms(arguments[5]);
    const std::string& transaction_path = arguments[6];
    require(amount != 0 && fee <= kMoneyLimit - amount, "payment amount or fee range");
    // Refused before the confirmation and the password rather than after them: the file
    // would be refused at the end anyway, and nothing typed should be wasted.
    require(!platform::entry_exists(platform::native_path(transaction_path)), kExistingFileRefusal);

    if (fee_is_unusually_high(amount, fee)) {
        std::cerr << "WARNING: unusually high transaction fee.\n";
    }
    std::cerr << "\nVERIFY PAYMENT IN THE SIGNER\nRecipient: " << address_of(recipient)
              << "\nAmount: " << format_vorn(amount) << " VORN\nFee: " << format_vorn(fee)
              << " VORN\nType SEND to authorize (anything else cancels): " << std::flush;
    require(read_confirmation(), "payment cancelled; nothing signed");

    ChainState chain = open_chain_for_reading(chain_path);
    WalletKey key = unlock_wallet(wallet_path);
    Transaction tx = build_payment(key, chain, recipient, amount, fee);
    // The payment must be valid in the next block as this chain file sees it; the block
    // itself is thrown away.
    build_candidate(chain, wallet_key_id(key),
                    chain.tip_entry().header.timestamp + kDryRunSpacingSeconds, {tx});
    write_new_private_file(transaction_path, encode_transaction(tx, true));
    std::cout << "Signed transaction " << to_hex(transaction_id(tx))
              << " saved. Not broadcast or mined.\n";
}

}  // namespace

std::string_view wallet_usage() {
    return kUsage;
}

std::string_view wallet_help() {
    return kHelp;
}

std::string_view wallet_version() {
    return kVersion;
}

int wallet_entry(const std::vector<std::string>& arguments) {
    require(mldsa_available(), "ML-DSA-65 provider unavailable; rebuild with pinned OpenSSL");
    const std::size_t count = arguments.size();
    const std::string command = count > 0 ? arguments[0] : "";
    if (count == 3 && command == "balance-address") {
        balance_address(arguments[1], arguments[2]);
    } else if (count == 3 && command == "payment-status") {
        payment_status(arguments[1], arguments[2]);
    } else if (count == 3 && command == "backup") {
        backup(arguments[1], arguments[2]);
    } else if (count == 3 && command == "balance") {
        balance(arguments[1], arguments[2]);
    } else if (count == 3 && command == "history") {
        history(arguments[1], arguments[2]);
    } else if (count == 2 && command == "create") {
        create(arguments[1]);
    } else if (count == 2 && command == "address") {
        address(arguments[1]);
    } else if (count == 8 && command == "send") {
        require(arguments[7] == kNetworkFlag, kNetworkFlagRequired.c_str());
        send(arguments);
    } else {
        return kExitUsage;
    }
    return kExitSuccess;
}

}  // namespace vorn
