/*
 * Creates, unlocks and backs up wallet files, checks and signs payments, and builds the figures
 * for the payments page. A payment passes through check_payment, whose review then goes to
 * sign_payment; each opens the chain afresh and chooses coins for itself. Both leave out coins
 * that kept, still unmined payments spend, and the file sign_payment writes is what holds its
 * coins back from the next choice. Between calls only WalletReader keeps state: the last stamp and
 * overview, and the history read so far.
 */
#include "launcher/panel/wallet_work.hpp"

#include <algorithm>
#include <filesystem>
#include <set>

#include <openssl/crypto.h>

#include "core/address.hpp"
#include "core/errors.hpp"
#include "core/hex.hpp"
#include "core/network_profile.hpp"
#include "platform/files.hpp"
#include "policy/relay_policy.hpp"
#include "storage/block_body.hpp"
#include "storage/chain_file.hpp"
#include "storage/private_file.hpp"
#include "wallet/chain_queries.hpp"
#include "wallet/payment.hpp"
#include "wallet/pending_coins.hpp"
#include "wallet/vorn_amount.hpp"
#include "wallet/wallet_file.hpp"
#include "wallet/wallet_file_format.hpp"

namespace vorn::panel {

namespace {

// The dry-run block is stamped ten minutes after the tip, as the command-line wallet does.
constexpr std::uint64_t kDryRunSpacingSeconds = 600;
constexpr std::uint64_t kTransactionFileLimit = 4'000'000;
// sign_payment builds file names from this prefix and suffix and kept_payment_files finds them
// again by the same two. Changing either hides payments already on disk, and their coins would
// then be offered for spending again.
constexpr std::string_view kPaymentPrefix = "payment-";
constexpr std::string_view kPaymentSuffix = ".tx";

// Takes only public values from the key: the public key, the id hashed from it and the address of
// that id. The file is read here so that wallet_file_unchanged has its bytes to compare with
// later.
WalletIdentity identity_of(const std::string& path, const WalletKey& key) {
    WalletIdentity identity{.path = path};
    identity.public_key = wallet_public_key(key);
    identity.owner = key_id(identity.public_key);
    identity.address = encode_address(identity.owner, kProfile.network);
    identity.file_bytes = read_whole_file(path, kWalletFileBytes);
    return identity;
}

// Accepts both separators: "C:\w\a.dat" gives "C:\w", and a bare "a.dat" gives ".".
std::string folder_of(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The names of the payment files kept in `folder`.
std::vector<std::string> kept_payment_files(const std::string& folder) {
    std::vector<std::string> names;
    // When the folder gives no listing the result is an empty list, not an error.
    for (std::string& name : platform::directory_names(platform::native_path(folder))
                                 .value_or(std::vector<std::string>{})) {
        if (name.starts_with(kPaymentPrefix) && name.ends_with(kPaymentSuffix)) {
            names.push_back(std::move(name));
        }
    }
    // The names become part of WalletReader's stamp, which compares them in order; unsorted, a
    // mere change in listing order would look like a changed folder.
    std::sort(names.begin(), names.end());
    return names;
}

// The wallet's kept payments whose inputs are its own coins.
std::vector<Transaction> kept_payments(const WalletIdentity& identity) {
    const std::string folder = payments_folder(identity.path);
    std::vector<Transaction> payments;
    for (const std::string& name : kept_payment_files(folder)) {
        try {
            Transaction tx =
                decode_transaction(read_whole_file(folder + "\\" + name, kTransactionFileLimit));
            // The folder may hold payments of several wallets, so the key on the first input
            // decides whose this one is. The emptiness test has to come first, since inputs[0]
            // needs an element.
            if (!tx.inputs.empty() && key_id(tx.inputs[0].public_key) == identity.owner) {
                payments.push_back(std::move(tx));
            }
        } catch (const Invalid&) {
            // Not a payment of this wallet's making: left alone, and left out.
        }
    }
    return payments;
}

// Kept payments not in a block: those whose inputs are all unspent may still be mined.
struct Unmined {
    std::vector<Transaction> pending;
    std::vector<Transaction> never;
};

// Sorts kept payments by what the chain says of them. With two inputs of which one has already
// been spent, a payment goes to `never`, because it needs both.
Unmined unmined_payments(const ChainState& chain, const WalletIdentity& identity,
                         const std::set<Hash512>& mined) {
    Unmined unmined;
    for (Transaction& tx : kept_payments(identity)) {
        // Mined payments must be dropped before the input test: their inputs are spent by
        // themselves, and they would otherwise be listed as never.
        if (mined.contains(transaction_id(tx))) continue;
        const bool unspent = std::all_of(
            tx.inputs.begin(), tx.inputs.end(),
            [&](const TxInput& input) { return chain.active.find(input.prevout) != nullptr; });
        (unspent ? unmined.pending : unmined.never).push_back(std::move(tx));
    }
    return unmined;
}

std::set<Hash512> mined_ids(const std::vector<HistoryEntry>& history) {
    std::set<Hash512> ids;
    for (const HistoryEntry& entry : history) ids.insert(entry.txid);
    return ids;
}

// Asks for the owner's history anew on each call, as there is no reader at hand here;
// WalletReader::overview uses its stored history for the same question.
std::set<Outpoint> pending_of(const ChainState& chain, const WalletIdentity& identity) {
    return pending_outpoints(
        unmined_payments(chain, identity, mined_ids(owner_history(chain, identity.owner))).pending);
}

// Turns a throwing check into a form message: empty means it passed, which is what
// FormRefusals::any relies on. Only Invalid is caught; other exceptions reach the caller.
std::string refusal_of(auto&& check) {
    try {
        check();
    } catch (const Invalid& refusal) {
        return refusal.what();
    }
    return {};
}

// Outputs back to the owner are change and are skipped, so a payment wholly to oneself gives 0.
std::uint64_t paid_out(const Transaction& tx, const KeyId& owner) {
    std::uint64_t sum = 0;
    for (const TxOutput& output : tx.outputs) {
        if (output.owner != owner) sum += output.value;
    }
    return sum;
}

// `spent` must be the sum of the values of the inputs of `tx`, and no less than its outputs, or
// the unsigned subtraction wraps. With 100 spent and outputs of 60 and 39 the fee is 1.
std::uint64_t fee_of(const Transaction& tx, std::uint64_t spent) {
    std::uint64_t out = 0;
    for (const TxOutput& output : tx.outputs) out += output.value;
    return spent - out;
}

}  // namespace

WalletIdentity create_wallet_file(const std::string& path, const SecretBytes& first,
                                  const SecretBytes& second) {
    // The sizes are compared first because CRYPTO_memcmp reads first.size() bytes from both
    // buffers.
    require(first.size() == second.size() &&
                CRYPTO_memcmp(first.data(), second.data(), first.size()) == 0,
            "password mismatch");
    WalletKey key = generate_wallet_key();
    // Saving comes before identity_of, which reads the finished file back for its bytes.
    save_wallet(key, path, first.span());
    return identity_of(path, key);
}

WalletIdentity unlock_wallet_file(const std::string& path, const SecretBytes& password) {
    // The opened key is a temporary that ends with this statement; only the public identity
    // outlives the call.
    return identity_of(path, open_wallet(path, password.span()));
}

bool wallet_file_unchanged(const WalletIdentity& identity) {
    try {
        return read_whole_file(identity.path, kWalletFileBytes) == identity.file_bytes;
    } catch (const Invalid&) {
        // A file that can no longer be read counts as changed.
        return false;
    }
}

void backup_wallet_file(const WalletIdentity& identity, const std::string& copy_path,
                        const SecretBytes& password) {
    WalletKey key = open_wallet(identity.path, password.span());
    // The path may by now hold another wallet that opens with the same password; without this test
    // that one would be copied under this wallet's name.
    require(wallet_key_id(key) == identity.owner, kWalletReplaced);
    save_wallet(key, copy_path, password.span());
    // Opens the copy from disk with the same password, so success means the written file unlocks
    // to this key, not merely that the write returned.
    require(wallet_key_id(open_wallet(copy_path, password.span())) == identity.owner,
            kBackupDoesNotOpen);
}

PaymentCheck check_payment(const WalletIdentity& identity, const std::string& chain_path,
                           const PaymentForm& form) {
    PaymentCheck check;
    PaymentReview& review = check.review;
    FormRefusals& refusals = check.refusals;
    // The three fields are checked independently, so one pass can report a refusal for each of
    // them. The chain is opened only when all three have passed.
    refusals.recipient =
        refusal_of([&] { review.recipient = decode_address(form.recipient, kProfile.network); });
    refusals.amount = refusal_of([&] {
        review.amount = parse_vorn(form.amount);
        require(review.amount != 0, kZeroAmount);
    });
    refusals.fee = refusal_of([&] { review.fee = parse_vorn(form.fee); });
    if (refusals.any()) return check;

    const ChainState chain = open_chain_for_reading(chain_path);
    CoinChoice choice;
    // A failure to find coins for amount plus fee is shown at the amount field. Assigning over
    // refusals.amount loses nothing, since the test above returned if it held a message.
    refusals.amount = refusal_of([&] {
        choice = choose_coins(chain, identity.owner, review.amount, review.fee,
                              outside_of(pending_of(chain, identity)));
    });
    if (refusals.any()) return check;
    // Change and input count exist only once coins are chosen, so a review returned with earlier
    // refusals still has 0 in both.
    review.change = choice.change;
    review.inputs = choice.coins.size();
    // The relay policy needs the size and shape of a whole transaction, hence an unsigned one
    // built from the chosen coins; its refusal is shown at the fee field.
    refusals.fee = refusal_of([&] {
        check_relay_policy(unsigned_payment(choice, identity.public_key, identity.owner,
                                            review.recipient, review.amount),
                           true);
    });
    return check;
}

// Takes only recipient, amount and fee from the review. Coins are chosen again from the chain as
// it is now, so the review's change and inputs are not used here.
SignedPayment sign_payment(const WalletIdentity& identity, const std::string& chain_path,
                           const PaymentReview& review, const SecretBytes& password) {
    const ChainState chain = open_chain_for_reading(chain_path);
    WalletKey key = open_wallet(identity.path, password.span());
    // Must come before signing: a different wallet at this path would otherwise pay with its own
    // key.
    require(wallet_key_id(key) == identity.owner, kWalletReplaced);
    Transaction tx = build_payment(key, chain, review.recipient, review.amount, review.fee,
                                   outside_of(pending_of(chain, identity)));
    // The candidate itself is thrown away; the call is made for the exception it raises. It runs
    // before the file is written, so a payment refused here leaves no file behind and holds no
    // coins back. A tip stamped 1000 gives a block stamped 1600.
    build_candidate(chain, identity.owner,
                    chain.tip_entry().header.timestamp + kDryRunSpacingSeconds, {tx});
    // The first 32 hex digits are 16 bytes of the transaction id, which gives a name such as
    // "payment-" plus 32 digits plus ".tx".
    const std::string name = std::string(kPaymentPrefix) +
                             to_hex(transaction_id(tx)).substr(0, 32) + std::string(kPaymentSuffix);
    std::string path = payments_folder(identity.path) + "\\" + name;
    // From here on pending_of finds the payment and keeps its coins out of the next choice.
    write_new_private_file(path, encode_transaction(tx, true));
    return {std::move(tx), std::move(path)};
}

// Signing and listing both ask here for the folder, so that payments are looked for where they
// were written.
std::string payments_folder(const std::string& wallet_path) {
    return folder_of(wallet_path);
}

WalletOverview WalletReader::overview(const WalletIdentity& identity,
                                      const std::string& chain_path) {
    // The stamp is taken before the chain is opened. If the file changes in between, the stored
    // stamp is older than the data and the next call reads again; taken afterwards, it could hide
    // that change.
    Stamp stamp;
    std::error_code failed;
    const std::filesystem::path chain_file = platform::native_path(chain_path);
    // With an error_code these calls do not throw but return fixed failure values, which simply
    // become part of the stamp.
    stamp.chain_bytes = std::filesystem::file_size(chain_file, failed);
    stamp.chain_time =
        std::filesystem::last_write_time(chain_file, failed).time_since_epoch().count();
    stamp.payment_files = kept_payment_files(payments_folder(identity.path));
    if (stamp_ && *stamp_ == stamp) return last_;

    const ChainState chain = open_chain_for_reading(chain_path);
    read_new_blocks(chain, identity.owner);
    const std::uint64_t tip = chain.tip_entry().header.height;
    // Relies on read_new_blocks having run: with an older history, a payment just mined would be
    // taken for one that never will be.
    const Unmined unmined = unmined_payments(chain, identity, mined_ids(history_.history));

    WalletOverview overview{.height = tip};
    const Balance balance = owner_balance(chain, identity.owner);
    overview.total_atoms = balance.total_atoms;
    overview.spendable_atoms =
        spendable_outside(chain, identity.owner, pending_outpoints(unmined.pending));
    // At least one input is gone from the unspent set, so its value and with it the fee cannot be
    // worked out; the line shows only what was meant for others.
    for (const Transaction& tx : unmined.never) {
        overview.payments.push_back({.sent = true,
                                     .net_atoms = paid_out(tx, identity.owner),
                                     .status = PaymentLine::Status::never});
    }
    for (const Transaction& tx : unmined.pending) {
        // Its inputs are unspent, so what leaves the wallet, fee included, is known.
        std::uint64_t spent = 0;
        // find cannot return null here: unmined_payments put a payment in `pending` only after
        // finding each input in this same chain.
        for (const TxInput& input : tx.inputs) spent += chain.active.find(input.prevout)->value;
        // What remains after payments to others and the fee is change. Inputs of 100 with 60 paid
        // out and 39 returned give a fee of 1, change of 39 and a net of 61.
        const std::uint64_t change = spent - paid_out(tx, identity.owner) - fee_of(tx, spent);
        overview.payments.push_back({.sent = true, .net_atoms = spent - change});
    }
    // The history grows oldest first, so it is walked backwards to put the newest line first,
    // after the unmined ones.
    for (auto entry = history_.history.rbegin(); entry != history_.history.rend(); ++entry) {
        // Spending 100 and getting 39 back is a sent line of 61. Equal sums give a received line
        // of 0. Choosing the direction first keeps the unsigned subtraction from wrapping.
        const bool sent = entry->spent_atoms > entry->received_atoms;
        // A payment in the tip block has 1 confirmation; with the tip at 10, one at height 8 has
        // 3.
        overview.payments.push_back({.time = entry->block_time,
                                     .sent = sent,
                                     .net_atoms = sent ? entry->spent_atoms - entry->received_atoms
                                                       : entry->received_atoms - entry->spent_atoms,
                                     .confirmations = tip - entry->height + 1,
                                     .status = PaymentLine::Status::confirmed});
    }
    // Stored only after the whole reading succeeded, so an exception on the way leaves the old
    // stamp and the next call tries again.
    stamp_ = std::move(stamp);
    last_ = overview;
    return overview;
}

// Brings history_ up to the tip by walking back through parent links. Read up to 7 with the tip at
// 10, it collects 10, 9 and 8 and stops at 7.
void WalletReader::read_new_blocks(const ChainState& chain, const KeyId& owner) {
    // The active blocks above the last one read, newest first; all of them when that one is
    // no longer active.
    std::vector<Hash512> fresh;
    for (Hash512 id = chain.tip;;) {
        const BlockIndexEntry& entry = chain.entry(id);
        // Must precede the height test below, which the last block read would also satisfy.
        if (entry.header.height == read_height_ && id == read_to_) break;
        // Reaching read_height_ or lower without meeting read_to_ means that block has left the
        // active chain, as when a tip at 5 follows a reading up to 7. The history is then cleared
        // and read again. With read_height_ at 0 that call cannot restart once more: it ends at
        // height 0, whose block is not added.
        if (entry.header.height <= read_height_ || entry.header.height == 0) {
            if (read_height_ != 0) {
                history_ = {};
                read_height_ = 0;
                read_to_ = {};
                read_new_blocks(chain, owner);
                return;
            }
            break;
        }
        fresh.push_back(id);
        id = entry.header.prev;
    }
    // Oldest first, with the position moved after each block: if a later body cannot be read,
    // history_ still matches read_to_ and the next call continues above it.
    for (auto id = fresh.rbegin(); id != fresh.rend(); ++id) {
        const Block block = read_block_body(chain, *id);
        add_block_to_history(history_, block, owner);
        read_height_ = block.header.height;
        read_to_ = *id;
    }
}

}  // namespace vorn::panel
