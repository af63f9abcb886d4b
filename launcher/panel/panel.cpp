// vorn-panel.exe: the desktop panel that VORN.exe starts through app\START.ps1. It runs a node
// of its build's network on the user's data folder (%LOCALAPPDATA%\VORN\<network>), shows the
// node's status through the console programs beside the app folder, switches the mining mode
// through the node's mode file, and shows the wallet's address and balance. It links nothing
// of the node: everything goes through vorn-peer.exe and vorn-wallet.exe, as a user's own
// commands would.

#include <windows.h>

#include <array>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/network_profile.hpp"
#include "launcher/panel/refresh_worker.hpp"

namespace {

using vorn::panel::RefreshWorker;

constexpr wchar_t kWindowClass[] = L"VORNPanel";
constexpr UINT_PTR kRefreshTimer = 1;
// Also the longest wait before outside changes show up, such as a newly saved address or a node
// that ended by itself: both are looked at on the timer tick.
constexpr UINT kRefreshMs = 3000;
// Posted by the refresh worker when it has label texts for the window.
constexpr UINT kRefreshTexts = WM_APP + 1;
// Milliseconds. stop_node waits this long for an orderly exit and at most this long again after
// ending the node by force, so the window can stand still for up to ten seconds.
constexpr DWORD kOrderlyStopMs = 5000;

// These ids are given to the buttons in create_controls and come back in the low word of
// WM_COMMAND. They start above 0, the id the labels share.
enum Control : int {
    kStartButton = 100,
    kStopButton,
    kLowButton,
    kMediumButton,
    kHighButton,
    kAddressButton,
};

// A value here is at once the index into kFieldNames and Panel::values, the row on screen and the
// field number sent through the worker. A new field goes before kFieldCount, with its name at the
// same position in kFieldNames.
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

constexpr std::array<const wchar_t*, kFieldCount> kFieldNames = {
    L"Network", L"Node",        L"Height",    L"Tip",    L"Peers",
    L"Mempool", L"Mining mode", L"Hash rate", L"Wallet", L"Balance",
};

// Converts in two passes: the first call measures, the second fills. The length is passed
// explicitly, so no terminator is counted or written. If measuring fails, the result is an empty
// string.
std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    int needed = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(std::size_t(needed > 0 ? needed : 0), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), needed);
    return out;
}

// Gives an empty string both for an unset variable and for an empty one; callers treat the two
// alike. The buffer holds the longest value Windows allows, 32767 characters and the terminator.
std::wstring environment(const wchar_t* name) {
    std::wstring value(32768, L'\0');
    DWORD length = ::GetEnvironmentVariableW(name, value.data(), DWORD(value.size()));
    // When the buffer is too small the call returns the size it needs, not the length copied, so a
    // length at or beyond the buffer's size means that no value was delivered.
    if (length == 0 || length >= value.size()) return {};
    value.resize(length);
    return value;
}

// Cuts at the last separator of either kind, which goes too: C:\V\app\x.exe gives C:\V\app, and a
// second call gives C:\V. A bare file name gives ".", the current folder.
std::wstring folder_of(const std::wstring& path) {
    std::wstring::size_type slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

// A folder of that name does not count as a file.
bool file_exists(const std::wstring& path) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Keeps a path with spaces as one argument. Nothing inside is escaped: a Windows path cannot hold
// a quote, and the paths put together in this program end in a name, not in a backslash that would
// swallow the closing quote.
std::wstring quoted(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

// Accepts plain decimal digits with a result from 1 to 65535; a sign, a space, 0 or a larger
// number gives the fallback.
unsigned port_from_environment(const wchar_t* name, unsigned fallback) {
    std::wstring text = environment(name);
    if (text.empty()) return fallback;
    unsigned value = 0;
    for (wchar_t c : text) {
        // Testing the value before it is multiplied keeps it at 655359 or less, so it cannot
        // overflow however long the text is. 70000 passes the loop, because its last digit is
        // added after the last test, and is refused by the range check at the end.
        if (c < L'0' || c > L'9' || value > 65535) return fallback;
        value = value * 10 + unsigned(c - L'0');
    }
    return value >= 1 && value <= 65535 ? value : fallback;
}

// The "key=value" words of a status line.
std::map<std::string, std::string> status_fields(const std::string& text) {
    std::map<std::string, std::string> fields;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        // Cuts at the first equals sign, so a=b=c gives key a and value b=c. A word without one is
        // skipped, and a repeated key keeps its last value.
        std::string::size_type equals = word.find('=');
        if (equals != std::string::npos) fields[word.substr(0, equals)] = word.substr(equals + 1);
    }
    return fields;
}

std::string first_line(const std::string& text) {
    // With no line break the search gives npos, and substr then returns the whole text.
    return text.substr(0, text.find_first_of("\r\n"));
}

// Gives nothing when the file is absent, unreadable or has an empty first line, which callers take
// as "address not known yet".
std::optional<std::string> read_address(const std::wstring& address_file) {
    // Sharing for reading alone makes this open fail while another program still has the file open
    // for writing, so an address that cmd is just saving is picked up by a later call.
    HANDLE file = ::CreateFileW(address_file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    // One read of at most 256 bytes, of which the first line is used.
    char buffer[256];
    DWORD read = 0;
    BOOL ok = ::ReadFile(file, buffer, sizeof buffer, &read, nullptr);
    ::CloseHandle(file);
    std::string address = ok ? first_line(std::string(buffer, read)) : std::string();
    if (address.empty()) return std::nullopt;
    return address;
}

// Where the panel's programs, files and ports are. A refresh takes a copy to its worker, so
// that the two threads share nothing.
struct Places {
    // Worked out in wWinMain from the panel's own path.
    std::wstring programs;  // the folder of vorn-peer.exe and vorn-wallet.exe
    std::wstring data;      // %LOCALAPPDATA%\VORN\<network>
    // A plain file, not a folder: refresh_texts asks for a balance only when file_exists accepts
    // it. The control file's name is this path with .control added.
    std::wstring chain;
    std::wstring mode_file;
    std::wstring wallet;
    // Written by the console command of reveal_address, read by each refresh and when the node is
    // started.
    std::wstring address_file;
    unsigned p2p_port = 0;
    unsigned control_port = 0;

    std::wstring peer() const { return programs + L"\\vorn-peer.exe"; }
    std::wstring wallet_program() const { return programs + L"\\vorn-wallet.exe"; }
};

// On the worker: asks the node and the wallet, and shows what they answer.
void refresh_texts(const Places& from, bool node_running, RefreshWorker& worker) {
    // Labels belong to the window thread, so a text is handed to the worker here and reaches its
    // label later, through show_refresh.
    auto show = [&worker](Field field, std::wstring text) { worker.show(field, std::move(text)); };
    // Without a running node these labels are left as they are, so the last height and tip stay on
    // screen after a stop.
    if (node_running) {
        std::wstring local = L"local-status " + std::to_wstring(from.control_port) +
                             L" --control-file " + quoted(from.chain + L".control");
        // If the program gives no answer, the labels keep their earlier texts until a later
        // refresh.
        if (std::optional<std::string> status = worker.run(from.peer(), local)) {
            auto fields = status_fields(*status);
            show(kNodeField, L"running on port " + std::to_wstring(from.p2p_port));
            // A key the answer lacks is added by operator[] with an empty value, so its label goes
            // blank and nothing fails.
            show(kHeightField, widen(fields["height"]));
            show(kTipField, widen(fields["tip"].substr(0, 24)) + L"...");
            show(kMempoolField, widen(fields["mempool"]) + L" transactions");
            show(kModeField,
                 widen(fields["mining_mode"]) + L", mining " + widen(fields["auto_mining"]));
            show(kHashRateField, widen(fields["last_pipeline_hps"]) + L" H/s");
        }
        // Peer counts come from the node's p2p port by a second command, so either query can fail
        // without losing the other's labels.
        std::wstring p2p = L"status 127.0.0.1:" + std::to_wstring(from.p2p_port);
        if (std::optional<std::string> status = worker.run(from.peer(), p2p)) {
            auto fields = status_fields(*status);
            show(kPeersField, widen(fields["peer_known"]) + L" known, " +
                                  widen(fields["peer_verified"]) + L" verified");
        }
    }
    // The wallet part does not depend on the node: the balance query is given the chain file
    // itself, so it is also made while the node is stopped.
    if (!file_exists(from.wallet)) {
        show(kAddressField, L"no wallet file (" + from.wallet + L")");
        show(kBalanceField, L"");
    } else if (std::optional<std::string> address = read_address(from.address_file)) {
        show(kAddressField, widen(*address));
        if (file_exists(from.chain)) {
            std::wstring query = L"balance-address " + widen(*address) + L" " + quoted(from.chain);
            if (std::optional<std::string> balance = worker.run(from.wallet_program(), query)) {
                show(kBalanceField, widen(first_line(*balance)));
            }
        }
    } else {
        show(kAddressField, L"locked: use Show address");
    }
}

// All members are used on the window thread. The timer calls refresh, which sends a copy of Places
// to the worker; the worker posts kRefreshTexts, and show_refresh then fills the labels.
struct Panel : Places {
    HWND window = nullptr;
    std::array<HWND, kFieldCount> values{};
    // A null hProcess means that no node is held. A node that ended by itself leaves its handle
    // here until start_node or stop_node closes it.
    PROCESS_INFORMATION node{};
    // Counts the node's starts and stops: a refresh that began before the latest one
    // describes a node that is no more, and its texts are dropped.
    unsigned node_changes = 0;
    // The value node_changes had when the latest refresh began. If a refresh begins at 1 and Stop
    // then raises the count to 2, the two differ and its texts are dropped.
    unsigned refreshed_node_changes = 0;
    // Empty until WM_CREATE, since it needs the window's handle, and emptied again in WM_DESTROY;
    // refresh and show_refresh check for that.
    std::optional<RefreshWorker> worker;

    void set(Field field, const std::wstring& text) {
        ::SetWindowTextW(values[field], text.c_str());
    }

    bool node_running() const {
        // A wait of zero milliseconds returns at once; a timeout means that the process has not
        // ended.
        return node.hProcess != nullptr && ::WaitForSingleObject(node.hProcess, 0) == WAIT_TIMEOUT;
    }

    void start_node() {
        if (node_running()) return;
        // The earlier node ended by itself. Its handle is closed here because CreateProcessW
        // overwrites the structure and the handle would be lost.
        if (node.hProcess != nullptr) {
            ::CloseHandle(node.hProcess);
            node = {};
        }
        std::wstring arguments = L"serve " + quoted(chain) + L" " + std::to_wstring(p2p_port) +
                                 L" --control-port " + std::to_wstring(control_port) +
                                 L" --mining-mode-file " + quoted(mode_file);
        // The address is read at this moment only. One saved while the node runs is used for
        // mining from the next start.
        if (std::optional<std::string> address = read_address(address_file)) {
            arguments += L" --mine " + widen(*address);
        }
        std::wstring command = quoted(peer()) + L" " + arguments;
        // The node's banner and failures go to a log beside its chain.
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        // Append access puts each write at the end, so earlier runs stay in the log. The handle
        // must be inheritable for the node to write through it.
        HANDLE log = ::CreateFileW((data + L"\\node.log").c_str(), FILE_APPEND_DATA,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = log;
        startup.hStdError = log;
        // CreateProcessW may change the command line, so it gets a writable buffer. The new
        // process group lets stop_node address its break event by the process id, and
        // CREATE_NO_WINDOW still gives the node a console to attach to.
        BOOL started = ::CreateProcessW(peer().c_str(), command.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, nullptr,
                                        data.c_str(), &startup, &node);
        // The node has its own inherited handle by now; this one is the panel's.
        if (log != INVALID_HANDLE_VALUE) ::CloseHandle(log);
        if (!started) {
            node = {};
            set(kNodeField, L"could not start vorn-peer.exe");
            return;
        }
        ::CloseHandle(node.hThread);
        node.hThread = nullptr;
        // Makes stale any refresh begun while no node was running.
        ++node_changes;
        set(kNodeField, L"starting");
    }

    // Asks the node to stop as Ctrl-C would, so it leaves its files whole; a node that does
    // not stop in time is ended.
    void stop_node() {
        if (node.hProcess == nullptr) return;
        if (node_running()) {
            // A console event reaches only processes on the caller's own console, so the panel
            // joins the node's for a moment. If it cannot, the wait below runs out and the node is
            // ended by force.
            if (::AttachConsole(node.dwProcessId)) {
                ::SetConsoleCtrlHandler(nullptr, TRUE);
                ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, node.dwProcessId);
                ::FreeConsole();
            }
            // TerminateProcess returns before the process is gone, hence the second wait. Both
            // waits hold up the window thread.
            if (::WaitForSingleObject(node.hProcess, kOrderlyStopMs) != WAIT_OBJECT_0) {
                ::TerminateProcess(node.hProcess, 1);
                ::WaitForSingleObject(node.hProcess, kOrderlyStopMs);
            }
        }
        ::CloseHandle(node.hProcess);
        node = {};
        ++node_changes;
        set(kNodeField, L"stopped");
    }

    // Replaces the file with a single line, such as low and a newline. The label says "requested"
    // until a refresh shows the mode the node reports. If the file cannot be opened, the label
    // stays as it was.
    void write_mode(const char* mode) {
        HANDLE file = ::CreateFileW(mode_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return;
        DWORD written = 0;
        std::string text = std::string(mode) + "\n";
        ::WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
        ::CloseHandle(file);
        set(kModeField, widen(mode) + L" (requested)");
    }

    // The wallet's password is typed in a console window of its own, never into the panel;
    // the address it prints is kept beside the wallet, since an address is public.
    void reveal_address() {
        if (!file_exists(wallet)) {
            set(kAddressField, L"no wallet file");
            return;
        }
        // cmd strips the outermost pair of quotes after /c, so the whole command gets an extra
        // pair and the quotes around the paths survive. The redirection empties the address file
        // before the wallet program runs, so a failed attempt leaves no address in it.
        std::wstring command = L"/c \"" + quoted(wallet_program()) + L" address " + quoted(wallet) +
                               L" > " + quoted(address_file) + L"\"";
        std::wstring cmd = environment(L"ComSpec");
        if (cmd.empty()) cmd = L"cmd.exe";
        std::wstring line = quoted(cmd) + L" " + command;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        // Nothing waits for the console: its handles are closed at once, and a later refresh finds
        // the address in the file.
        if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                             nullptr, data.c_str(), &startup, &process)) {
            ::CloseHandle(process.hThread);
            ::CloseHandle(process.hProcess);
        }
    }

    // The window thread only looks at its own node; the programs run on the worker, and a
    // tick that finds the last refresh still running starts none.
    void refresh() {
        bool running = node_running();
        // A held handle with no running process means that the node ended without stop_node, so
        // the label points to its log.
        if (!running && node.hProcess != nullptr) set(kNodeField, L"stopped (see node.log)");
        if (!worker) return;
        // Copies just the Places part of the panel, so the worker's function holds no reference to
        // the window's state.
        Places places = *this;
        if (worker->start(
                [places, running](RefreshWorker& on) { refresh_texts(places, running, on); })) {
            // Set only when a refresh really started. Otherwise one still running from before a
            // node change would be marked as current and its old texts shown.
            refreshed_node_changes = node_changes;
        }
    }

    void show_refresh() {
        if (!worker) return;
        for (RefreshWorker::Text& text : worker->take()) {
            if (refreshed_node_changes == node_changes) set(Field(text.field), text.text);
        }
    }

    void create_controls(HWND parent) {
        // A stock font belongs to the system and need not be deleted.
        HFONT font = HFONT(::GetStockObject(DEFAULT_GUI_FONT));
        HINSTANCE instance = ::GetModuleHandleW(nullptr);
        auto add = [&](const wchar_t* kind, const wchar_t* text, DWORD style, int x, int y,
                       int width, int height, int id) {
            HWND control =
                ::CreateWindowExW(0, kind, text, WS_CHILD | WS_VISIBLE | style, x, y, width, height,
                                  parent, HMENU(INT_PTR(id)), instance, nullptr);
            ::SendMessageW(control, WM_SETFONT, WPARAM(font), TRUE);
            return control;
        };
        // Rows are 24 pixels apart: field 7, the hash rate, sits at 12 + 7 * 24 = 180.
        for (int field = 0; field < kFieldCount; ++field) {
            int y = 12 + field * 24;
            add(L"STATIC", kFieldNames[field], 0, 12, y, 96, 20, 0);
            values[field] = add(L"STATIC", L"", SS_LEFTNOWORDWRAP, 112, y, 456, 20, 0);
        }
        // Below the last row: with ten fields, 12 + 240 + 8 = 260. The window's fixed height of
        // 340 must be raised when fields are added.
        int y = 12 + kFieldCount * 24 + 8;
        add(L"BUTTON", L"Start node", BS_PUSHBUTTON, 12, y, 96, 28, kStartButton);
        add(L"BUTTON", L"Stop node", BS_PUSHBUTTON, 114, y, 96, 28, kStopButton);
        add(L"BUTTON", L"Low", BS_PUSHBUTTON, 236, y, 64, 28, kLowButton);
        add(L"BUTTON", L"Medium", BS_PUSHBUTTON, 304, y, 64, 28, kMediumButton);
        add(L"BUTTON", L"High", BS_PUSHBUTTON, 372, y, 64, 28, kHighButton);
        add(L"BUTTON", L"Show address", BS_PUSHBUTTON, 460, y, 108, 28, kAddressButton);
    }
};

// Global because Windows calls panel_procedure with nothing but the window and the message.
Panel g_panel;

LRESULT CALLBACK panel_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
        case WM_CREATE:
            g_panel.window = window;
            g_panel.create_controls(window);
            // The labels are made first, so the texts that arrive later have somewhere to go.
            g_panel.worker.emplace(window, kRefreshTexts);
            return 0;
        case WM_TIMER:
            if (w == kRefreshTimer) g_panel.refresh();
            return 0;
        case kRefreshTexts:
            g_panel.show_refresh();
            return 0;
        case WM_COMMAND:
            switch (LOWORD(w)) {
                case kStartButton:
                    g_panel.start_node();
                    break;
                case kStopButton:
                    g_panel.stop_node();
                    break;
                case kLowButton:
                    g_panel.write_mode("low");
                    break;
                case kMediumButton:
                    g_panel.write_mode("medium");
                    break;
                case kHighButton:
                    g_panel.write_mode("high");
                    break;
                case kAddressButton:
                    g_panel.reveal_address();
                    break;
            }
            return 0;
        case WM_DESTROY:
            ::KillTimer(window, kRefreshTimer);
            // Before the window goes: ends a refresh's program and joins its thread.
            g_panel.worker.reset();
            // Closing the panel also ends its node. This can block for the stop waits, while the
            // labels still exist because child windows are destroyed after this message.
            g_panel.stop_node();
            ::PostQuitMessage(0);
            return 0;
    }
    return ::DefWindowProcW(window, message, w, l);
}

// Tells VORN.exe that the panel's window is up; a panel started by hand has no event.
void signal_ready() {
    std::wstring name = environment(L"VORN_PANEL_READY_EVENT");
    if (name.empty()) return;
    // The right to modify is all that SetEvent needs.
    HANDLE ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
    if (ready == nullptr) return;
    ::SetEvent(ready);
    ::CloseHandle(ready);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    const std::wstring network = widen(vorn::kProfile.name);
    std::wstring own(32768, L'\0');
    DWORD length = ::GetModuleFileNameW(nullptr, own.data(), DWORD(own.size()));
    // A return value equal to the buffer's size means that the path was cut short.
    if (length == 0 || length >= own.size()) return 1;
    own.resize(length);
    // The panel lives in app\, the programs one folder up, beside VORN.exe.
    g_panel.programs = folder_of(folder_of(own));
    // VORN_PANEL_DATA names another folder in place of %LOCALAPPDATA%\VORN.
    std::wstring base = environment(L"VORN_PANEL_DATA");
    if (base.empty()) {
        std::wstring local = environment(L"LOCALAPPDATA");
        if (local.empty()) return 1;
        base = local + L"\\VORN";
    }
    ::CreateDirectoryW(base.c_str(), nullptr);
    // CreateDirectoryW makes one level at a time, so the base folder is created before this one. A
    // folder that already exists does no harm, as the results are not checked.
    g_panel.data = base + L"\\" + network;
    ::CreateDirectoryW(g_panel.data.c_str(), nullptr);
    g_panel.chain = g_panel.data + L"\\chain";
    g_panel.mode_file = g_panel.data + L"\\mining-mode";
    g_panel.wallet = g_panel.data + L"\\wallet.vorn";
    g_panel.address_file = g_panel.data + L"\\wallet.address";
    bool mainnet = network == L"mainnet";
    // The defaults differ between mainnet and other networks, so a panel of each can run side by
    // side.
    g_panel.p2p_port = port_from_environment(L"VORN_PANEL_P2P_PORT", mainnet ? 9333 : 19333);
    g_panel.control_port =
        port_from_environment(L"VORN_PANEL_CONTROL_PORT", mainnet ? 9334 : 19334);

    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = panel_procedure;
    window_class.hInstance = instance;
    window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    window_class.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
    // Windows expects a system colour given as a brush to be its index plus one.
    window_class.hbrBackground = HBRUSH(COLOR_BTNFACE + 1);
    window_class.lpszClassName = kWindowClass;
    if (!::RegisterClassExW(&window_class)) return 1;
    std::wstring title = L"VORN panel (" + network + L")";
    HWND window = ::CreateWindowExW(
        0, kWindowClass, title.c_str(), WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
        CW_USEDEFAULT, CW_USEDEFAULT, 596, 340, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) return 1;
    // The labels already exist, because CreateWindowExW sends WM_CREATE before it returns.
    g_panel.set(kNetworkField, network);
    g_panel.set(kNodeField, L"stopped");
    ::ShowWindow(window, show);
    ::UpdateWindow(window);
    // Sent before the node is started, so it tells of the window alone and not of a working node.
    signal_ready();
    g_panel.start_node();
    ::SetTimer(window, kRefreshTimer, kRefreshMs, nullptr);

    MSG message;
    // GetMessageW gives 0 for WM_QUIT and -1 on an error; comparing with > 0 ends the loop on
    // both.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}
