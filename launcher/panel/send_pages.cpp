/*
 * Carries a payment from the form to the node, and shows the wallet's balance and history. The
 * form is read on the window thread and checked in a background task; an accepted check is stored
 * in panel.review and displayed. Signing works from that stored review, not from the form, so
 * later edits to the form cannot change what is signed. A sent payment clears the review, which
 * means the next one has to be checked again first.
 */
#include <ctime>
#include <memory>

#include "core/address.hpp"
#include "core/errors.hpp"
#include "core/hex.hpp"
#include "core/network_profile.hpp"
#include "launcher/panel/panel.hpp"
#include "launcher/panel/password_field.hpp"
#include "launcher/panel/wide_text.hpp"
#include "net/endpoint.hpp"
#include "net/frame_format.hpp"
#include "net/transport.hpp"
#include "platform/socket.hpp"
#include "wallet/payment.hpp"

namespace vorn::panel {

namespace {

// The command-line wallet's word and its refusal.
constexpr wchar_t kConfirmationWord[] = L"SEND";
constexpr const char* kCancelled = "payment cancelled; nothing signed";

std::wstring vorn_text(std::uint64_t atoms) {
    return widen(format_vorn(atoms)) + L" VORN";
}

// Text that narrow() cannot convert becomes an empty string, so the payment check judges it as an
// empty field.
std::string typed(Panel& panel, HWND field) {
    return narrow(panel.text_of(field)).value_or(std::string());
}

void show_review(Panel& panel, const PaymentReview& review) {
    panel.review = review;
    // The order has to match controls.review: recipient, amount, fee, change, total. The total is
    // amount plus fee; change is left out. With an amount of 500 atoms and a fee of 20, the last
    // line shows 520 atoms.
    const std::array<std::wstring, 5> shown = {
        widen(encode_address(review.recipient, kProfile.network)), vorn_text(review.amount),
        vorn_text(review.fee), vorn_text(review.change), vorn_text(review.amount + review.fee)};
    for (std::size_t i = 0; i < shown.size(); ++i) panel.set(panel.controls.review[i], shown[i]);
    // A word left from an earlier review must not confirm this one.
    panel.set(panel.controls.word, L"");
    panel.set(panel.controls.sign_error, L"");
    panel.show(Page::review);
}

// The node the panel runs takes the payment on its P2P port, as `vorn-peer submit` hands
// it over.
void submit(const Places& places, const Transaction& tx) {
    require(platform::start_sockets(), "Winsock startup");
    net::Endpoint node = net::parse_endpoint("127.0.0.1:" + std::to_string(places.p2p_port), false);
    net::request(node, net::frame_format::kTransactionRequest, encode_transaction(tx, true));
}

std::wstring line_of(const PaymentLine& line) {
    std::wstring when = L"not in a block yet";
    // A time of zero marks a payment that no block holds yet.
    if (line.time != 0) {
        const std::time_t seconds = std::time_t(line.time);
        wchar_t text[32];
        // The result is 20 characters, 16 for date and time and 4 for the zone, so it fits the 32
        // units with its terminator.
        std::wcsftime(text, 32, L"%Y-%m-%d %H:%M UTC", std::gmtime(&seconds));
        when = text;
    }
    const wchar_t* status = line.status == PaymentLine::Status::confirmed ? L"confirmed"
                            : line.status == PaymentLine::Status::never   ? L"will never confirm"
                                                                          : L"pending";
    // The sign comes from line.sent, because vorn_text takes an unsigned amount. Only a count of
    // exactly 1 gets the singular: 0 and 2 both read "confirmations".
    return when + L"   " + (line.sent ? L"sent   -" : L"received   +") + vorn_text(line.net_atoms) +
           L"   " + std::to_wstring(line.confirmations) +
           (line.confirmations == 1 ? L" confirmation   " : L" confirmations   ") + status;
}

}  // namespace

void review_payment(Panel& panel) {
    Controls& c = panel.controls;
    for (HWND refusal : {c.recipient_error, c.amount_error, c.fee_error}) panel.set(refusal, L"");
    if (!panel.wallet) return;
    // Controls are read here, on the window thread; the task gets copies and touches no window.
    const PaymentForm form{typed(panel, c.recipient), typed(panel, c.amount), typed(panel, c.fee)};
    const WalletIdentity identity = *panel.wallet;
    const std::string chain = utf8_path(panel.places.chain);
    run_wallet_task(
        panel, L"Checking the payment...", c.amount_error,
        [identity, chain, form] { return check_payment(identity, chain, form); },
        [](Panel& at, const PaymentCheck& check) {
            Controls& on = at.controls;
            // One refusal is enough to stay on this page. All three messages are then written
            // together, and panel.review keeps its former value.
            if (!check.refusals.any()) return show_review(at, check.review);
            at.set(on.recipient_error, show_text(check.refusals.recipient));
            at.set(on.amount_error, show_text(check.refusals.amount));
            at.set(on.fee_error, show_text(check.refusals.fee));
        });
}

void sign_and_send(Panel& panel) {
    Controls& c = panel.controls;
    panel.set(c.sign_error, L"");
    if (!panel.wallet || !panel.review) return;
    // The match is exact, so "send" or a trailing space does not confirm. It is read before the
    // next line clears the field.
    const bool authorised = panel.text_of(c.word) == kConfirmationWord;
    panel.set(c.word, L"");
    std::shared_ptr<SecretBytes> password;
    try {
        // Taken before the word is judged, so the password field is emptied even when the payment
        // is cancelled.
        password = std::make_shared<SecretBytes>(take_password(c.sign_password));
    } catch (const Invalid& failure) {
        return panel.set(c.sign_error, show_text(failure.what()));
    }
    if (!authorised) return panel.set(c.sign_error, show_text(kCancelled));
    const WalletIdentity identity = *panel.wallet;
    // The task signs this copy, whatever happens to panel.review while it runs.
    const PaymentReview review = *panel.review;
    const Places places = panel.places;
    run_wallet_task(
        panel, L"Signing and sending the payment...", c.sign_error,
        [identity, review, places, password] {
            // Signing comes first and submitting second; an exception from either skips the
            // success step below.
            SignedPayment payment =
                sign_payment(identity, utf8_path(places.chain), review, *password);
            submit(places, payment.tx);
            return to_hex(transaction_id(payment.tx));
        },
        [](Panel& at, const std::string& txid) {
            // With the review gone, pressing the button again returns at the first check instead
            // of paying twice.
            at.review.reset();
            for (HWND field : {at.controls.recipient, at.controls.amount}) at.set(field, L"");
            at.show(Page::payments);
            at.set(at.controls.status, L"Payment " + widen(txid.substr(0, 16)) +
                                           L"... signed, kept and handed to your node.");
            refresh_wallet(at);
        });
}

void show_overview(Panel& panel, const WalletOverview& overview) {
    Controls& c = panel.controls;
    panel.set(c.values[kBalanceField], vorn_text(overview.total_atoms) + L" (" +
                                           vorn_text(overview.spendable_atoms) +
                                           L" spendable now)");
    panel.set(c.spendable, L"You can spend " + vorn_text(overview.spendable_atoms) + L" now.");
    std::wstring lines;
    for (const PaymentLine& line : overview.payments) lines += line_of(line) + L"\r\n";
    // An unchanged list is not written again, so a periodic refresh does not disturb someone
    // reading it.
    if (panel.text_of(c.payments) != lines) panel.set(c.payments, lines);
}

}  // namespace vorn::panel
