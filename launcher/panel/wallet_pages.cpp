// clang-format off
#include <windows.h>
#include <commdlg.h>
// clang-format on

#include <cstring>
#include <memory>

#include "core/errors.hpp"
#include "launcher/panel/panel.hpp"
#include "launcher/panel/password_field.hpp"
#include "launcher/panel/wide_text.hpp"

namespace vorn::panel {

namespace {

// Pairs of label and pattern, each ended by a NUL. The literal's own terminator adds the second
// NUL that closes the list.
constexpr wchar_t kWalletFilter[] = L"VORN wallet (*.vorn)\0*.vorn\0All files\0*.*\0";

// Null means the refusal is already on screen, so callers just return. The result is shared so
// that a task's closure can be copied without copying the secret.
std::shared_ptr<SecretBytes> password_from(Panel& panel, HWND field, HWND refusal) {
    try {
        return std::make_shared<SecretBytes>(take_password(field));
    } catch (const Invalid& failure) {
        panel.set(refusal, show_text(failure.what()));
        return nullptr;
    }
}

// Once unlocked the panel knows the wallet's public side and shows where to receive.
void unlocked(Panel& panel, const WalletIdentity& identity, Page next) {
    // Set before refresh_wallet is called below, which does nothing without a wallet.
    panel.wallet = identity;
    // Readers are kept from one refresh to the next, so a newly unlocked wallet starts with one of
    // its own.
    panel.reader.reset();
    write_mining_file(panel);
    panel.set(panel.controls.address, widen(identity.address));
    panel.set(panel.controls.values[kAddressField], widen(identity.address));
    panel.set(panel.controls.unlock_error, L"");
    panel.show(next);
    refresh_wallet(panel);
}

// A file name from the standard dialog; nothing when the person cancelled.
std::optional<std::wstring> file_from_dialog(Panel& panel, const wchar_t* title, bool saving) {
    // Room for 1040 units. The leading NUL makes the dialog open with no file name filled in.
    std::wstring name(MAX_PATH * 4, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = panel.window;
    dialog.lpstrFilter = kWalletFilter;
    dialog.lpstrFile = name.data();
    dialog.nMaxFile = DWORD(name.size());
    dialog.lpstrTitle = title;
    dialog.lpstrDefExt = L"vorn";
    // OFN_NOCHANGEDIR keeps the process's current directory, on which relative paths depend.
    // Saving asks before replacing a file; opening accepts only one that exists.
    dialog.Flags =
        OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | (saving ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
    if (!(saving ? ::GetSaveFileNameW(&dialog) : ::GetOpenFileNameW(&dialog))) return std::nullopt;
    // Cuts the buffer to the chosen name; otherwise the string would keep all 1040 units, NULs
    // included.
    name.resize(name.find(L'\0'));
    return name;
}

}  // namespace

std::wstring show_text(const std::string& text) {
    return widen(text);
}

std::string utf8_path(const std::wstring& path) {
    std::optional<std::string> text = narrow(path);
    // Throws instead of substituting characters, since an altered path could name a different
    // file.
    require(text.has_value(), "the wallet's path is not valid Unicode text");
    return *text;
}

void create_wallet(Panel& panel) {
    Controls& c = panel.controls;
    panel.set(c.create_error, L"");
    // Both fields are taken before either result is tested, so both are emptied even when one is
    // refused. They go to create_wallet_file as a pair; no comparison is made here.
    auto first = password_from(panel, c.new_password, c.create_error);
    auto second = password_from(panel, c.repeat_password, c.create_error);
    if (!first || !second) return;
    const std::string path = utf8_path(panel.places.wallet);
    run_wallet_task(
        panel, L"Creating the wallet...", c.create_error,
        [path, first, second] { return create_wallet_file(path, *first, *second); },
        [](Panel& at, const WalletIdentity& identity) { unlocked(at, identity, Page::backup); });
}

void choose_wallet_file(Panel& panel) {
    std::optional<std::wstring> chosen = file_from_dialog(panel, L"Open a VORN wallet file", false);
    if (!chosen) return;
    panel.places.wallet = *chosen;
    // Called after the new path is stored, because locking displays that path. It also drops the
    // identity and review of the previous wallet.
    lock_wallet(panel, L"");
}

void unlock_wallet(Panel& panel) {
    Controls& c = panel.controls;
    panel.set(c.unlock_error, L"");
    auto password = password_from(panel, c.unlock_password, c.unlock_error);
    if (!password) return;
    const std::string path = utf8_path(panel.places.wallet);
    run_wallet_task(
        panel, L"Unlocking the wallet...", c.unlock_error,
        [path, password] { return unlock_wallet_file(path, *password); },
        [](Panel& at, const WalletIdentity& identity) { unlocked(at, identity, Page::receive); });
}

// Forgets everything the panel holds about the open wallet. Clearing panel.wallet also makes an
// overview still being read harmless: its result finds no matching owner and is dropped. Clearing
// the review stops sign_and_send until a new check.
void lock_wallet(Panel& panel, const std::wstring& why) {
    panel.wallet.reset();
    panel.reader.reset();
    write_mining_file(panel);
    panel.review.reset();
    Controls& c = panel.controls;
    for (HWND shown : {c.address, c.values[kBalanceField], c.payments, c.spendable}) {
        panel.set(shown, L"");
    }
    panel.set(c.values[kAddressField], L"locked");
    panel.set(c.unlock_file, L"Wallet file: " + panel.places.wallet);
    panel.set(c.unlock_error, why);
    panel.set(c.status, L"");
    panel.show(panel.locked_page());
}

void back_up_wallet(Panel& panel) {
    Controls& c = panel.controls;
    panel.set(c.backup_result, L"");
    if (!panel.wallet) return;
    std::optional<std::wstring> copy =
        file_from_dialog(panel, L"Save a backup copy of the wallet", true);
    // Taken even when the dialog was cancelled, so the password does not stay in the field.
    auto password = password_from(panel, c.backup_password, c.backup_result);
    if (!copy || !password) return;
    const std::string copy_path = utf8_path(*copy);
    const WalletIdentity identity = *panel.wallet;
    run_wallet_task(
        panel, L"Saving and checking the backup...", c.backup_result,
        [identity, copy_path, password] {
            backup_wallet_file(identity, copy_path, *password);
            return copy_path;
        },
        [](Panel& at, const std::string& saved) {
            at.set(at.controls.backup_result,
                   L"Backup saved and unlocked with your password: " + widen(saved));
        });
}

void copy_address(Panel& panel) {
    if (!panel.wallet || !::OpenClipboard(panel.window)) return;
    const std::wstring address = widen(panel.wallet->address);
    // Counts bytes and includes the terminator CF_UNICODETEXT needs: 40 characters take 82 bytes.
    const std::size_t bytes = (address.size() + 1) * sizeof(wchar_t);
    ::EmptyClipboard();
    // SetClipboardData requires movable memory, hence the lock around the copy.
    if (HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        std::memcpy(::GlobalLock(memory), address.c_str(), bytes);
        ::GlobalUnlock(memory);
        // The clipboard owns the memory once it is set.
        if (!::SetClipboardData(CF_UNICODETEXT, memory)) ::GlobalFree(memory);
    }
    ::CloseClipboard();
    panel.set(panel.controls.status, L"Address copied.");
}

void refresh_wallet(Panel& panel) {
    if (!panel.wallet || !panel.wallet_refresh) return;
    const WalletIdentity identity = *panel.wallet;
    const std::string chain = utf8_path(panel.places.chain);
    // The task only passes this pointer on; the panel is used in the returned results, which run
    // on the window thread.
    Panel* at = &panel;
    // The task holds its own reference, so locking the wallet can reset panel.reader while a read
    // is still under way.
    if (!panel.reader) panel.reader = std::make_shared<WalletReader>();
    // While an earlier refresh is unfinished start() returns false and this one is simply skipped.
    panel.wallet_refresh->start(
        [at, identity, chain, reader = panel.reader]() -> TaskRunner::Result {
            // Checked before the chain is read, so a replaced wallet file locks the panel even
            // when no chain is available.
            if (!wallet_file_unchanged(identity)) {
                return [at] { lock_wallet(*at, show_text(kWalletReplaced)); };
            }
            try {
                WalletOverview overview = reader->overview(identity, chain);
                return [at, overview, owner = identity.owner] {
                    // The wallet may have been locked or changed during the read. Figures for
                    // owner A are dropped if B is open by now.
                    if (at->wallet && at->wallet->owner == owner) show_overview(*at, overview);
                };
            } catch (const std::exception&) {
                // No chain yet, or one the node is writing: the next tick asks again.
                return nullptr;
            }
        });
}

}  // namespace vorn::panel
