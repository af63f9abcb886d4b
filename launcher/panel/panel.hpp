// The panel's window: its places, its pages and what each page's controls are. Every
// handler runs on the window thread; wallet work goes to `tasks`, node queries to `refresh`.

#pragma once

#include <windows.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "launcher/panel/node_process.hpp"
#include "launcher/panel/refresh_worker.hpp"
#include "launcher/panel/task_runner.hpp"
#include "launcher/panel/wallet_work.hpp"

namespace vorn::panel {

// Posted by the refresh worker when it has label texts, and by the task runner when a task
// is over.
inline constexpr UINT kRefreshTexts = WM_APP + 1;
inline constexpr UINT kTaskDone = WM_APP + 2;
inline constexpr UINT kWalletRefreshDone = WM_APP + 3;

// Where the panel's programs, files and ports are. A refresh takes a copy to its worker, so
// that the two threads share nothing.
struct Places {
    std::wstring programs;  // the folder of vorn-peer.exe
    std::wstring data;      // %LOCALAPPDATA%\VORN\<network>
    std::wstring chain;
    std::wstring mode_file;
    std::wstring wallet;  // the wallet file the panel opens; the data folder's by default
    std::wstring address_file;
    unsigned p2p_port = 0;
    unsigned control_port = 0;

    std::wstring peer() const { return programs + L"\\vorn-peer.exe"; }
};

enum class Page { overview, create, backup, unlock, receive, send, review, payments };

enum Command : int {
    kStartButton = 100,
    kStopButton,
    kLowButton,
    kMediumButton,
    kHighButton,
    kOverviewTab,
    kReceiveTab,
    kSendTab,
    kPaymentsTab,
    kBackupTab,
    kLockButton,
    kCreateButton,
    kOpenButton,
    kUnlockButton,
    kBackupButton,
    kBackupDoneButton,
    kCopyButton,
    kReviewButton,
    kSignButton,
    kBackButton,
};

enum Field : int {
    kNetworkField,
    kNodeField,
    kHeightField,
    kTipField,
    kPeersField,
    kMempoolField,
    kModeField,
    kHashRateField,
    kAddressField,
    kBalanceField,
    kFieldCount,
};

// The controls of every page, made once; a page shows its own and hides the others'.
struct Controls {
    struct Placed {
        HWND control;
        std::optional<Page> page;  // none: on every page
    };
    std::vector<Placed> placed;
    HWND status = nullptr;  // the line at the bottom: what runs, or what failed

    std::array<HWND, kFieldCount> values{};  // overview
    HWND new_password = nullptr, repeat_password = nullptr, create_error = nullptr;
    HWND backup_password = nullptr, backup_result = nullptr;
    HWND unlock_file = nullptr, unlock_password = nullptr, unlock_error = nullptr;
    HWND address = nullptr;
    HWND recipient = nullptr, recipient_error = nullptr;
    HWND amount = nullptr, amount_error = nullptr;
    HWND fee = nullptr, fee_error = nullptr, spendable = nullptr;
    std::array<HWND, 5> review{};  // recipient, amount, fee, change, total
    HWND word = nullptr, sign_password = nullptr, sign_error = nullptr;
    HWND payments = nullptr;
};

struct Panel {
    Places places;
    HWND window = nullptr;
    Controls controls;
    Page page = Page::overview;
    NodeProcess node;
    // Counts the node's starts and stops: a refresh that began before the latest one
    // describes a node that is no more, and its texts are dropped.
    unsigned node_changes = 0;
    unsigned refreshed_node_changes = 0;
    std::optional<RefreshWorker> refresh;
    std::optional<TaskRunner> tasks;           // what a person asked for
    std::optional<TaskRunner> wallet_refresh;  // the balance and payments, on the timer
    std::optional<WalletIdentity> wallet;      // set while unlocked: public data only
    std::optional<PaymentReview> review;

    void show(Page next);
    void set(HWND control, const std::wstring& text) { ::SetWindowTextW(control, text.c_str()); }
    std::wstring text_of(HWND control) const;
    // Runs `task` off the window thread with "Working..." shown; false when one runs already.
    bool run_task(const wchar_t* doing, TaskRunner::Task task);
    // The page a wallet action leads to when the wallet is locked.
    Page locked_page() const;
};

// A message of the wallet library, for the window.
std::wstring show_text(const std::string& text);

// Runs `work` off the window thread, then `done` with its result on the window thread; a
// failure's message goes to `refusal` instead. Nothing happens while another task runs.
template <typename Work, typename Done>
bool run_wallet_task(Panel& panel, const wchar_t* doing, HWND refusal, Work work, Done done) {
    Panel* at = &panel;
    return panel.run_task(doing, [at, refusal, work, done]() -> TaskRunner::Result {
        try {
            return [at, result = work(), done] {
                at->set(at->controls.status, L"");
                done(*at, result);
            };
        } catch (const std::exception& failure) {
            return [at, refusal, why = std::string(failure.what())] {
                at->set(at->controls.status, L"");
                at->set(refusal, show_text(why));
            };
        }
    });
}

// The layout, one function per page (pages.cpp and the page files).
void make_controls(Panel& panel);

// Overview and node (overview_page.cpp).
void start_node(Panel& panel);
void stop_node(Panel& panel);
void write_mode(Panel& panel, const char* mode);
void refresh(Panel& panel);
void show_refresh(Panel& panel);

// Create, open, unlock, back up, receive (wallet_pages.cpp).
void create_wallet(Panel& panel);
void choose_wallet_file(Panel& panel);
void unlock_wallet(Panel& panel);
void lock_wallet(Panel& panel, const std::wstring& why);
void back_up_wallet(Panel& panel);
void copy_address(Panel& panel);
void refresh_wallet(Panel& panel);

// Send, review, payments (send_pages.cpp).
void review_payment(Panel& panel);
void sign_and_send(Panel& panel);
void show_overview(Panel& panel, const WalletOverview& overview);

// UTF-8 for the wallet library, from the panel's own paths.
std::string utf8_path(const std::wstring& path);

}  // namespace vorn::panel
