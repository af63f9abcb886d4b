// What the desktop wallet does with a wallet file and a chain, on the wallet library alone:
// every function here may take seconds (scrypt, reading the chain) and runs off the window
// thread. Paths are UTF-8. Failures are vorn::Invalid with the command-line wallet's own
// messages wherever the command-line wallet has one.

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/chain_state.hpp"
#include "core/secret_bytes.hpp"
#include "core/transaction.hpp"
#include "wallet/chain_queries.hpp"

namespace vorn::panel {

// The public side of the open wallet: all the panel keeps once it is unlocked. The seed is
// decrypted again, and wiped, for each signature.
struct WalletIdentity {
    std::string path;
    std::string address;
    KeyId owner{};
    Bytes public_key;
    // The file as it was unlocked: a file replaced on disk no longer matches, and the panel
    // locks again rather than show or pay to a key that is not the file's.
    Bytes file_bytes;
};

// A new wallet file at `path` sealed with `first`: "password mismatch" when `second`
// differs, then save_wallet's failures ("new wallet password requires at least 12 bytes",
// "cannot create file; existing files are never overwritten", ...).
WalletIdentity create_wallet_file(const std::string& path, const SecretBytes& first,
                                  const SecretBytes& second);

// open_wallet's failures ("wrong password or damaged wallet", ...).
WalletIdentity unlock_wallet_file(const std::string& path, const SecretBytes& password);

// Whether the file at the identity's path still holds the bytes it was unlocked from.
bool wallet_file_unchanged(const WalletIdentity& identity);

// A second, independently encrypted copy at `copy_path`, as `backup` makes it, then proved
// by unlocking the copy: the backup's failures, and kBackupDoesNotOpen should the copy not
// open to the same key.
inline constexpr const char* kBackupDoesNotOpen = "the backup copy does not open to this wallet";
void backup_wallet_file(const WalletIdentity& identity, const std::string& copy_path,
                        const SecretBytes& password);

// The send form as typed: an address, and amounts in VORN.
struct PaymentForm {
    std::string recipient;
    std::string amount;
    std::string fee;
};

// A refusal for each field that has one; all empty when the form may be reviewed.
struct FormRefusals {
    std::string recipient;
    std::string amount;
    std::string fee;
    bool any() const { return !recipient.empty() || !amount.empty() || !fee.empty(); }
};

inline constexpr const char* kZeroAmount = "amount must be more than 0 VORN";

// What the review page shows, in atoms.
struct PaymentReview {
    KeyId recipient{};
    std::uint64_t amount = 0;
    std::uint64_t fee = 0;
    std::uint64_t change = 0;
    std::uint64_t inputs = 0;
};

// Everything that can be checked before the password: the address's network and checksum,
// the amount and fee texts, the amount and fee against what the wallet may spend with its
// pending payments' coins left out, and the relay policy on the unsigned payment.
struct PaymentCheck {
    FormRefusals refusals;
    PaymentReview review;
};
PaymentCheck check_payment(const WalletIdentity& identity, const std::string& chain_path,
                           const PaymentForm& form);

// The reviewed payment signed with the wallet's key, tried as the only transaction of the
// next block, and kept as a new file in the wallet's folder; returns that file's path.
// kWalletReplaced when the file no longer opens to the identity's key.
inline constexpr const char* kWalletReplaced = "the wallet file changed on disk; unlock it again";
struct SignedPayment {
    Transaction tx;
    std::string path;
};
SignedPayment sign_payment(const WalletIdentity& identity, const std::string& chain_path,
                           const PaymentReview& review, const SecretBytes& password);

// The folder a wallet's payments are kept in, beside its file, and the name of one of them.
std::string payments_folder(const std::string& wallet_path);

// One line of the payments list.
struct PaymentLine {
    std::uint64_t time = 0;  // block time; 0 for a payment in no block yet
    bool sent = false;
    std::uint64_t net_atoms = 0;  // what left the wallet (sent) or came in (received)
    std::uint64_t confirmations = 0;
    enum class Status { pending, confirmed, never } status = Status::pending;
};

struct WalletOverview {
    std::uint64_t height = 0;
    std::uint64_t total_atoms = 0;
    std::uint64_t spendable_atoms = 0;  // pending payments' coins left out
    std::vector<PaymentLine> payments;  // newest first
};
// The payments page's reading, kept between refreshes so that each reads only what changed:
// nothing while the chain file and the wallet's folder are as they were last time, and
// otherwise the chain as its state store holds it and only the blocks that joined the active
// chain above the last block read (all of them again after a reorganisation below it). One
// per open wallet; its calls run one at a time.
class WalletReader {
public:
    WalletOverview overview(const WalletIdentity& identity, const std::string& chain_path);

private:
    // What the last overview was made from: the chain file's size and time, the folder's
    // payment files.
    struct Stamp {
        std::uint64_t chain_bytes = 0;
        std::int64_t chain_time = 0;
        std::vector<std::string> payment_files;
        bool operator==(const Stamp&) const = default;
    };
    void read_new_blocks(const ChainState& chain, const KeyId& owner);

    std::optional<Stamp> stamp_;
    WalletOverview last_;
    // The history so far, up to the block `read_to_` at `read_height_`.
    OwnerHistory history_;
    Hash512 read_to_{};
    std::uint64_t read_height_ = 0;
};

}  // namespace vorn::panel
