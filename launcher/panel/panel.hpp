// The panel's window: its places, its pages and what each page's controls are. Every
// handler runs on the window thread; wallet work goes to `tasks`, node queries to `refresh`.

#pragma once

#include <windows.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/panel/node_process.hpp"
#include "launcher/panel/refresh_worker.hpp"
#include "launcher/panel/task_runner.hpp"
#include "launcher/panel/wallet_work.hpp"
#include "launcher/settings/network_settings.hpp"

namespace vorn::panel {

// Posted by the refresh worker when it has label texts, by the task runner when a task is
// over, and by the node's starter when its start has an answer.
inline constexpr UINT kRefreshTexts = WM_APP + 1;
inline constexpr UINT kTaskDone = WM_APP + 2;
inline constexpr UINT kWalletRefreshDone = WM_APP + 3;
inline constexpr UINT kNodeStarted = WM_APP + 4;

// While the node is stopping, this timer looks whether it has gone.
inline constexpr UINT_PTR kStopTimer = 2;
inline constexpr UINT kStopPollMs = 200;
inline constexpr const wchar_t* kStoppingNode = L"Stopping node\u2026";

// Where the panel's programs, files and ports are. A refresh takes a copy to its worker, so
// that the two threads share nothing.
struct Places {
    std::wstring programs;  // the folder of vorn-peer.exe
    std::wstring data;      // %LOCALAPPDATA%\VORN\<network>
    std::wstring chain;
    std::wstring mode_file;
    std::wstring wallet;  // the wallet file the panel opens; the data folder's by default
    std::wstring address_file;
    std::wstring network_settings;
    unsigned p2p_port = 0;
    unsigned control_port = 0;

    std::wstring peer() const { return programs + L"\\vorn-peer.exe"; }
};

enum class Page { overview, create, backup, unlock, receive, send, review, payments, network };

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
    kMineCheck,
    kNetworkTab,
    kDiscoveryCheck,
    kAddPeerButton,
    kRemovePeerButton,
    kSaveNetworkButton,
    kOpenLogButton,
};

enum Field : int {
    kNetworkField,
    kNodeField,
    kHeightField,
    kTipField,
    kPeersField,
    kSyncField,
    kMempoolField,
    kModeField,
    kHashRateField,
    kAddressField,
    kBalanceField,
    kFieldCount,
    // Not a label: the catch-up's progress in thousandths, for the bar beside kSyncField;
    // an empty text hides the bar.
    kSyncProgress,
};

// The controls of every page, made once; a page shows its own and hides the others'.
struct Controls {
    struct Placed {
        HWND control;
        std::optional<Page> page;  // none: on every page
        RECT design;               // where it sits at 96 dpi (100 %)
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
    HWND sync_bar = nullptr;
    HWND open_log = nullptr;  // shown once the node has ended by itself
    HWND bind = nullptr, bind_error = nullptr, discovery = nullptr, discovery_range = nullptr;
    HWND peer_entry = nullptr, peer_error = nullptr, peer_list = nullptr, network_error = nullptr;
};

// The panel is laid out in pixels at 96 dpi and scaled to its monitor's dpi; its client area
// at 96 dpi is this large.
inline constexpr int kDesignWidth = 640;
inline constexpr int kDesignHeight = 470;

struct FontDeleter {
    void operator()(HFONT font) const { ::DeleteObject(font); }
};
using OwnedFont = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;

struct Panel {
    Places places;
    HWND window = nullptr;
    UINT dpi = USER_DEFAULT_SCREEN_DPI;
    OwnedFont font;  // the system's message font at `dpi`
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
    // What the balance and payments were read from, kept for the next refresh; shared with
    // the refresh that runs, and made anew for each wallet unlocked.
    std::shared_ptr<WalletReader> reader;
    std::optional<PaymentReview> review;
    bool closing = false;  // the window goes once its node has stopped
    bool restart_after_stop = false;
    bool syncing = false;      // the catch-up bar is shown on the overview
    bool node_failed = false;  // the node ended unasked: its last words and its log are shown  //
                               // new network settings wait for the node to stop
    // None while the settings file is refused: the node is then not started, and the
    // Network page says why.
    std::optional<NetworkSettings> network = NetworkSettings{};
    std::string mining_mode = "medium";
    // Mining is asked for by a person; the node's blocks then pay the open wallet.
    bool mining = false;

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
// The button Enter presses on `page` (0: none), and the page Esc goes back to.
int default_command(Page page);
std::optional<Page> page_before(Page page);
// A design length (96 dpi) at the panel's dpi.
int scaled(const Panel& panel, int length);
// Takes `dpi` (at the start, and when the window moves to a monitor with another scale):
// the font and every control are made again at that scale, and the client area resized.
// `suggested`, from WM_DPICHANGED, is where the system wants the window.
void apply_dpi(Panel& panel, UINT dpi, const RECT* suggested);

// Overview and node (overview_page.cpp).
// Begins starting the node; kNodeStarted then calls finish_starting_node.
void start_node(Panel& panel);
void finish_starting_node(Panel& panel);
// Asks the node to stop and returns; the stop timer then calls finish_stopping_node.
void stop_node(Panel& panel);
// True once the node has gone (ended if it overstayed its orderly stop).
bool finish_stopping_node(Panel& panel);
void write_mode(Panel& panel, const char* mode);
// The mode a person chose in an earlier session, kept in the mode file.
void read_mining_mode(Panel& panel);
// The mode file as the panel wants it now: its mode, and the open wallet as the payee while
// mining is on.
void write_mining_file(Panel& panel);
void refresh(Panel& panel);
void show_refresh(Panel& panel);
// Opens node.log with the program the system has for it.
void open_node_log(Panel& panel);

// Network settings (network_page.cpp).
void load_network_settings(Panel& panel);
void add_peer(Panel& panel);
void remove_peer(Panel& panel);
void save_network_settings(Panel& panel);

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
