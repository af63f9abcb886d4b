// vorn-panel.exe: the desktop wallet and node panel that VORN.exe starts through
// app\START.ps1. It runs a node of its build's network on the user's data folder
// (%LOCALAPPDATA%\VORN\<network>) and asks it for its status through vorn-peer.exe; the
// wallet (create, unlock, back up, receive, send, payments) runs on the wallet library
// itself, off the window thread, and hands payments to its node on the node's P2P port.

#include <windows.h>

#include <commctrl.h>

#include "core/network_profile.hpp"
#include "launcher/panel/panel.hpp"
#include "launcher/panel/wide_text.hpp"

namespace {

using namespace vorn::panel;

constexpr wchar_t kWindowClass[] = L"VORNPanel";
constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kRefreshMs = 3000;

Panel g_panel;

std::wstring environment(const wchar_t* name) {
    std::wstring value(32768, L'\0');
    DWORD length = ::GetEnvironmentVariableW(name, value.data(), DWORD(value.size()));
    if (length == 0 || length >= value.size()) return {};
    value.resize(length);
    return value;
}

std::wstring folder_of(const std::wstring& path) {
    std::wstring::size_type slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

unsigned port_from_environment(const wchar_t* name, unsigned fallback) {
    std::wstring text = environment(name);
    if (text.empty()) return fallback;
    unsigned value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9' || value > 65535) return fallback;
        value = value * 10 + unsigned(c - L'0');
    }
    return value >= 1 && value <= 65535 ? value : fallback;
}

// A wallet action asked for while locked leads to the page that unlocks or creates one.
void wallet_page(Page page) {
    if (g_panel.wallet) {
        g_panel.show(page);
    } else {
        lock_wallet(g_panel, L"");
    }
}

void command(int id) {
    switch (id) {
        case IDOK: {
            // Enter presses the focused button; in the peer field it adds the peer; elsewhere
            // it presses the page's default button.
            HWND focus = ::GetFocus();
            if (focus == g_panel.controls.peer_entry) return add_peer(g_panel);
            wchar_t kind[16] = {};
            ::GetClassNameW(focus, kind, 16);
            const LONG style = ::GetWindowLongW(focus, GWL_STYLE) & BS_TYPEMASK;
            if (::lstrcmpiW(kind, L"Button") == 0 &&
                (style == BS_PUSHBUTTON || style == BS_DEFPUSHBUTTON)) {
                return command(::GetDlgCtrlID(focus));
            }
            if (int pressed = default_command(g_panel.page)) command(pressed);
            return;
        }
        case IDCANCEL:
            if (std::optional<Page> back = page_before(g_panel.page)) g_panel.show(*back);
            return;
        case kOpenLogButton:
            return open_node_log(g_panel);
        case kStartButton:
            return start_node(g_panel);
        case kStopButton:
            return stop_node(g_panel);
        case kLowButton:
            return write_mode(g_panel, "low");
        case kMediumButton:
            return write_mode(g_panel, "medium");
        case kHighButton:
            return write_mode(g_panel, "high");
        case kMineCheck:
            g_panel.mining = ::IsDlgButtonChecked(g_panel.window, kMineCheck) == BST_CHECKED;
            return write_mining_file(g_panel);
        case kOverviewTab:
            return g_panel.show(Page::overview);
        case kReceiveTab:
            return wallet_page(Page::receive);
        case kSendTab:
            return wallet_page(Page::send);
        case kPaymentsTab:
            return wallet_page(Page::payments);
        case kBackupTab:
            return wallet_page(Page::backup);
        case kLockButton:
            return lock_wallet(g_panel, L"");
        case kCreateButton:
            return create_wallet(g_panel);
        case kOpenButton:
            return choose_wallet_file(g_panel);
        case kUnlockButton:
            return unlock_wallet(g_panel);
        case kBackupButton:
            return back_up_wallet(g_panel);
        case kBackupDoneButton:
            return g_panel.show(Page::receive);
        case kCopyButton:
            return copy_address(g_panel);
        case kReviewButton:
            return review_payment(g_panel);
        case kSignButton:
            return sign_and_send(g_panel);
        case kBackButton:
            return g_panel.show(Page::send);
        case kNetworkTab:
            return g_panel.show(Page::network);
        case kAddPeerButton:
            return add_peer(g_panel);
        case kRemovePeerButton:
            return remove_peer(g_panel);
        case kSaveNetworkButton:
            return save_network_settings(g_panel);
    }
}

LRESULT CALLBACK panel_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
        case WM_CREATE:
            g_panel.window = window;
            // The font first: every control is made with it.
            apply_dpi(g_panel, ::GetDpiForWindow(window), nullptr);
            make_controls(g_panel);
            apply_dpi(g_panel, g_panel.dpi, nullptr);
            g_panel.refresh.emplace(window, kRefreshTexts);
            g_panel.tasks.emplace(window, kTaskDone);
            g_panel.wallet_refresh.emplace(window, kWalletRefreshDone);
            return 0;
        case WM_TIMER:
            if (w == kRefreshTimer) {
                refresh(g_panel);
                refresh_wallet(g_panel);
            } else if (w == kStopTimer && finish_stopping_node(g_panel) && g_panel.closing) {
                ::DestroyWindow(window);
            }
            return 0;
        case WM_CLOSE:
            // The window stays, answering, until its node has stopped in order.
            g_panel.closing = true;
            if (!g_panel.node.running()) return ::DefWindowProcW(window, message, w, l);
            stop_node(g_panel);
            return 0;
        case kRefreshTexts:
            show_refresh(g_panel);
            return 0;
        case kTaskDone:
            g_panel.tasks->finish();
            return 0;
        case kWalletRefreshDone:
            g_panel.wallet_refresh->finish();
            return 0;
        case kNodeStarted:
            finish_starting_node(g_panel);
            return 0;
        case WM_NEXTDLGCTL: {
            // Tab and Shift+Tab, as IsDialogMessage asks a dialog: the next shown control
            // with a tab stop, in the order the page made them.
            HWND next = LOWORD(l) ? HWND(w) : ::GetNextDlgTabItem(window, ::GetFocus(), w != 0);
            if (next != nullptr) ::SetFocus(next);
            return 0;
        }
        case WM_DPICHANGED:
            apply_dpi(g_panel, HIWORD(w), reinterpret_cast<const RECT*>(l));
            return 0;
        case WM_COMMAND:
            if (HIWORD(w) == BN_CLICKED) command(LOWORD(w));
            return 0;
        case WM_DESTROY:
            ::KillTimer(window, kRefreshTimer);
            ::KillTimer(window, kStopTimer);
            // Before the window goes: ends a refresh's program and joins every thread.
            g_panel.refresh.reset();
            g_panel.tasks.reset();
            g_panel.wallet_refresh.reset();
            ::PostQuitMessage(0);
            return 0;
    }
    return ::DefWindowProcW(window, message, w, l);
}

// Tells VORN.exe that the panel's window is up; a panel started by hand has no event.
void signal_ready() {
    std::wstring name = environment(L"VORN_PANEL_READY_EVENT");
    if (name.empty()) return;
    OwnedHandle ready = own(::OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str()));
    if (ready) ::SetEvent(ready.get());
}

// The data folder and ports; false when there is no place for the data.
bool find_places(Places& places, const std::wstring& network) {
    std::wstring own_path(32768, L'\0');
    DWORD length = ::GetModuleFileNameW(nullptr, own_path.data(), DWORD(own_path.size()));
    if (length == 0 || length >= own_path.size()) return false;
    own_path.resize(length);
    // The panel lives in app\, the programs one folder up, beside VORN.exe.
    places.programs = folder_of(folder_of(own_path));
    // VORN_PANEL_DATA names another folder in place of %LOCALAPPDATA%\VORN.
    std::wstring base = environment(L"VORN_PANEL_DATA");
    if (base.empty()) {
        std::wstring local = environment(L"LOCALAPPDATA");
        if (local.empty()) return false;
        base = local + L"\\VORN";
    }
    ::CreateDirectoryW(base.c_str(), nullptr);
    places.data = base + L"\\" + network;
    ::CreateDirectoryW(places.data.c_str(), nullptr);
    places.chain = places.data + L"\\chain";
    places.mode_file = places.data + L"\\mining-mode";
    places.wallet = places.data + L"\\wallet.vorn";
    places.address_file = places.data + L"\\wallet.address";
    places.network_settings = places.data + L"\\network-settings";
    const bool mainnet = network == L"mainnet";
    places.p2p_port = port_from_environment(L"VORN_PANEL_P2P_PORT", mainnet ? 9333 : 19333);
    places.control_port = port_from_environment(L"VORN_PANEL_CONTROL_PORT", mainnet ? 9334 : 19334);
    return true;
}

HWND make_window(HINSTANCE instance, const std::wstring& network, int show) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = panel_procedure;
    window_class.hInstance = instance;
    window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    window_class.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
    window_class.hIconSm =
        HICON(::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                           ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
    window_class.hbrBackground = HBRUSH(COLOR_BTNFACE + 1);
    window_class.lpszClassName = kWindowClass;
    if (!::RegisterClassExW(&window_class)) return nullptr;
    std::wstring title = L"VORN panel (" + network + L")";
    HWND window = ::CreateWindowExW(0, kWindowClass, title.c_str(),
                                    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                    CW_USEDEFAULT, CW_USEDEFAULT, kDesignWidth, kDesignHeight,
                                    nullptr, nullptr, instance, nullptr);
    if (window == nullptr) return nullptr;
    g_panel.set(g_panel.controls.values[kNetworkField], network);
    g_panel.set(g_panel.controls.values[kNodeField], L"stopped");
    read_mining_mode(g_panel);
    load_network_settings(g_panel);
    lock_wallet(g_panel, L"");
    ::ShowWindow(window, show);
    ::UpdateWindow(window);
    return window;
}

}  // namespace

// One panel per data folder: a second one brings the first one's window forward and ends,
// rather than run a second node on the same files. The mutex lives as long as the process.
bool first_panel_on(const Places& places, const std::wstring& network) {
    const std::wstring prefix = L"Local\\";
    std::wstring name = prefix + L"VORN-panel-" + places.data;
    // Only the namespace prefix may hold a backslash.
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] == L'\\') name[i] = L'/';
    }
    OwnedHandle held = own(::CreateMutexW(nullptr, FALSE, name.c_str()));
    if (!held || ::GetLastError() != ERROR_ALREADY_EXISTS) {
        held.release();  // kept, and so the folder claimed, until the process ends
        return true;
    }
    std::wstring title = L"VORN panel (" + network + L")";
    if (HWND running = ::FindWindowW(kWindowClass, title.c_str())) {
        ::ShowWindow(running, SW_RESTORE);
        ::SetForegroundWindow(running);
    }
    return false;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    const std::wstring network = widen(vorn::kProfile.name);
    if (!find_places(g_panel.places, network)) return 1;
    if (!first_panel_on(g_panel.places, network)) return 0;
    INITCOMMONCONTROLSEX classes{sizeof classes, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&classes);
    HWND window = make_window(instance, network, show);
    if (window == nullptr) return 1;
    signal_ready();
    start_node(g_panel);
    ::SetTimer(window, kRefreshTimer, kRefreshMs, nullptr);

    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Tab and Enter move between and press the controls, as in a dialog.
        if (::IsDialogMessageW(window, &message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}
