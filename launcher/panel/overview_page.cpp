/*
 * Starts and stops the node, writes the mining file it follows and keeps the overview's texts
 * current. refresh() hands copies of the places and peers to the worker, which runs the status
 * programs and queues texts; show_refresh() later puts them into the controls. Starting or
 * stopping raises node_changes, and texts from a refresh begun under an older count are dropped.
 * Stopping is spread over time: stop_node() asks and sets a timer, and finish_stopping_node() has
 * to be called until it returns true, when it also carries out a requested restart.
 */
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "launcher/panel/panel.hpp"
#include "launcher/panel/wide_text.hpp"
#include "storage/private_file.hpp"

namespace vorn::panel {

namespace {

// Keeps a path with spaces together as one argument. A Windows file name cannot itself contain a
// quotation mark.
std::wstring quoted(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

// The "key=value" words of a status line.
std::map<std::string, std::string> status_fields(const std::string& text) {
    std::map<std::string, std::string> fields;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        // Splits at the first equals sign, so "a=b=c" gives the key "a" and the value "b=c". Words
        // without one are skipped, and a repeated key keeps its last value.
        std::string::size_type equals = word.find('=');
        if (equals != std::string::npos) fields[word.substr(0, equals)] = word.substr(equals + 1);
    }
    return fields;
}

// Hashes per second in the unit that keeps the number short.
std::wstring hash_rate(const std::string& per_second) {
    const double rate = per_second.empty() ? 0.0 : std::strtod(per_second.c_str(), nullptr);
    const wchar_t* units[] = {L"H/s", L"kH/s", L"MH/s", L"GH/s"};
    double shown = rate;
    int unit = 0;
    // For example 1234567 is divided twice, to 1.234567, and shown as "1.23 MH/s"; 999 is left
    // alone and shown as "999 H/s". Beyond GH/s there is no further unit, so the number just
    // grows.
    while (shown >= 1000.0 && unit < 3) {
        shown /= 1000.0;
        ++unit;
    }
    wchar_t text[64];
    ::swprintf(text, 64, unit == 0 ? L"%.0f %ls" : L"%.2f %ls", shown, units[unit]);
    return text;
}

// A field missing from the status arrives here as empty text and counts as 0.
std::uint64_t number(const std::string& text) {
    return text.empty() ? 0 : std::strtoull(text.c_str(), nullptr, 10);
}

// The highest height among the configured peers that answer: what a catch-up aims for.
std::optional<std::uint64_t> peers_height(const Places& from, RefreshWorker& worker,
                                          const std::vector<net::Endpoint>& peers) {
    // Stays empty when no peer answers, which show_sync() reports differently from a peer that
    // answers with height 0. Peers are asked one after another, so this belongs on the worker.
    std::optional<std::uint64_t> highest;
    for (const net::Endpoint& peer : peers) {
        std::wstring query = L"status " + widen(peer.host + ":" + std::to_string(peer.port));
        if (std::optional<std::string> status = worker.run(from.peer(), query)) {
            std::uint64_t height = number(status_fields(*status)["height"]);
            highest = std::max(highest.value_or(0), height);
        }
    }
    return highest;
}

// "up to date", or how far the catch-up has come, with the bar's share in thousandths.
void show_sync(RefreshWorker& worker, std::uint64_t height, std::optional<std::uint64_t> target) {
    // Sends a text for both fields in each case, since an empty kSyncProgress is what makes
    // show_refresh() hide the bar.
    if (!target) {
        worker.show(kSyncField, L"no configured peer answers");
        worker.show(kSyncProgress, L"");
    } else if (height >= *target) {
        worker.show(kSyncField, L"up to date");
        worker.show(kSyncProgress, L"");
    } else {
        worker.show(kSyncField, L"catching up: " + std::to_wstring(height) + L" of " +
                                    std::to_wstring(*target) + L" blocks");
        // Here height is below the target, so the target is not zero and the result stays under
        // 1000: 450 of 600 blocks gives 750.
        worker.show(kSyncProgress, std::to_wstring(height * 1000 / *target));
    }
}

// The log's last line: what a node that ended by itself said last. Only its end is read.
std::wstring last_line_of(const std::wstring& path) {
    constexpr LONGLONG kTail = 2048;
    // Sharing for writing is needed because a process may still hold the log open for appending;
    // without it this open would fail.
    OwnedHandle file =
        own(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!file || !::GetFileSizeEx(file.get(), &size)) return L"see node.log";
    LARGE_INTEGER start{};
    // A log of 5000 bytes is read from offset 2952, one of 300 bytes from 0.
    start.QuadPart = std::max<LONGLONG>(0, size.QuadPart - kTail);
    std::string tail(kTail, '\0');
    DWORD length = 0;
    if (!::SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN) ||
        !::ReadFile(file.get(), tail.data(), DWORD(tail.size()), &length, nullptr)) {
        return L"see node.log";
    }
    tail.resize(length);
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
    // Trailing line breaks are already gone, so the last break found stands just before the last
    // line. With no break in the tail, the whole tail is shown, which for a very long line is its
    // end.
    const std::string::size_type line = tail.find_last_of("\r\n");
    tail = line == std::string::npos ? tail : tail.substr(line + 1);
    return tail.empty() ? L"see node.log" : widen(tail);
}

// On the worker: asks the node over its control channel and P2P port.
void refresh_texts(const Places& from, const std::vector<net::Endpoint>& peers,
                   RefreshWorker& worker) {
    auto show = [&worker](Field field, std::wstring text) { worker.show(field, std::move(text)); };
    std::wstring local = L"local-status " + std::to_wstring(from.control_port) +
                         L" --control-file " + quoted(from.chain + L".control");
    // When the node gives no answer nothing is sent, so the texts already on the page remain.
    if (std::optional<std::string> status = worker.run(from.peer(), local)) {
        // Looking up a missing key in this map yields empty text and does not fail, so a status
        // without some field still fills the others.
        auto fields = status_fields(*status);
        show(kNodeField, L"running on port " + std::to_wstring(from.p2p_port));
        show(kHeightField, widen(fields["height"]));
        show(kTipField, widen(fields["tip"].substr(0, 24)) + L"...");
        show(kMempoolField, widen(fields["mempool"]) + L" transactions");
        const std::wstring workers = widen(fields["mining_threads"]);
        show(kModeField,
             widen(fields["mining_mode"]) +
                 (fields["auto_mining"] == "on"
                      ? L", mining with " + workers + (workers == L"1" ? L" worker" : L" workers")
                      : L", not mining"));
        show(kHashRateField, hash_rate(fields["last_pipeline_hps"]));
        // With no peers configured there is no height to compare with, so neither progress nor "up
        // to date" is claimed.
        if (peers.empty()) {
            show(kSyncField, L"no configured peer to follow");
            show(kSyncProgress, L"");
        } else {
            show_sync(worker, number(fields["height"]), peers_height(from, worker, peers));
        }
    }
    // A second, independent question: the peer counts come from the P2P port, and either answer
    // may be missing without holding back the other.
    std::wstring p2p = L"status 127.0.0.1:" + std::to_wstring(from.p2p_port);
    if (std::optional<std::string> status = worker.run(from.peer(), p2p)) {
        auto fields = status_fields(*status);
        show(kPeersField, widen(fields["peer_known"]) + L" known, " +
                              widen(fields["peer_verified"]) + L" verified");
    }
}

void show_start_failure(Panel& panel) {
    panel.set(panel.controls.values[kNodeField], L"could not start vorn-peer.exe");
}

}  // namespace

// Does nothing while a node runs, is starting or is still stopping, so a restart has to wait for
// finish_stopping_node().
void start_node(Panel& panel) {
    const Places& at = panel.places;
    if (panel.node.running()) return;
    if (!panel.network) {
        panel.set(panel.controls.values[kNodeField], L"not started: see the Network page");
        return;
    }
    std::wstring arguments = L"serve " + quoted(at.chain) + L" " + std::to_wstring(at.p2p_port) +
                             L" --control-port " + std::to_wstring(at.control_port) +
                             L" --mining-mode-file " + quoted(at.mode_file);
    for (const std::string& option : serve_arguments(*panel.network)) {
        arguments += L" " + widen(option);
    }
    // False here means the start could not begin at all. A program that cannot be launched is
    // learned of later, when kNodeStarted arrives and finish_starting_node() takes the answer.
    if (!panel.node.start(at.peer(), arguments, at.data, at.data + L"\\node.log",
                          utf8_path(at.chain), panel.window, kNodeStarted)) {
        show_start_failure(panel);
        return;
    }
    // Outdates any refresh still under way, so its late answers cannot overwrite "starting".
    // Clearing node_failed lets refresh() report the next unexpected end.
    ++panel.node_changes;
    panel.node_failed = false;
    ::ShowWindow(panel.controls.open_log, SW_HIDE);
    panel.set(panel.controls.values[kNodeField], L"starting");
}

void finish_starting_node(Panel& panel) {
    if (!panel.node.finish_start()) show_start_failure(panel);
}

// Returns at once. The count is raised so that an answer already on its way cannot cover the
// stopping text, and the timer gives the regular chance to look whether the process has gone.
void stop_node(Panel& panel) {
    if (!panel.node.running()) return;
    panel.node.request_stop();
    ++panel.node_changes;
    panel.set(panel.controls.values[kNodeField], kStoppingNode);
    ::SetTimer(panel.window, kStopTimer, kStopPollMs, nullptr);
}

bool finish_stopping_node(Panel& panel) {
    if (!panel.node.stop_finished()) return false;
    ::KillTimer(panel.window, kStopTimer);
    panel.set(panel.controls.values[kNodeField], L"stopped");
    // stop_finished() has already let go of the old process, so start_node() finds none running. A
    // panel that is closing starts no new node.
    if (panel.restart_after_stop && !panel.closing) start_node(panel);
    // Cleared after each finished stop, or a later plain stop would restart the node as well.
    panel.restart_after_stop = false;
    return true;
}

// The mode is stored first because write_mining_file() takes it from the panel. "(requested)"
// stands until a refresh brings the mode the node itself reports.
void write_mode(Panel& panel, const char* mode) {
    panel.mining_mode = mode;
    write_mining_file(panel);
    panel.set(panel.controls.values[kModeField], widen(mode) + L" (requested)");
}

void read_mining_mode(Panel& panel) {
    // Sharing for deletion as well lets the file be replaced while this handle is open.
    OwnedHandle file = own(::CreateFileW(panel.places.mode_file.c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // Sixteen bytes hold the longest accepted mode, "medium", with its line break. Whatever
    // follows on the payee line is cut off and ignored, and a missing file or an unknown mode
    // leaves panel.mining_mode unchanged.
    char content[16] = {};
    DWORD length = 0;
    if (!file || !::ReadFile(file.get(), content, sizeof content, &length, nullptr)) return;
    std::string mode(content, length);
    mode = mode.substr(0, mode.find_first_of("\r\n"));
    if (mode == "low" || mode == "medium" || mode == "high") panel.mining_mode = mode;
}

void write_mining_file(Panel& panel) {
    // The node reads the mode and, on the next line, whom its blocks pay: the open wallet,
    // or nobody while none is open, so no block ever pays a wallet the panel does not show;
    // the node follows within a second, with no restart.
    std::string payee = panel.wallet && panel.mining ? panel.wallet->address : "none";
    std::string text = panel.mining_mode + "\n" + payee + "\n";
    try {
        replace_file_atomically(
            utf8_path(panel.places.mode_file),
            ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    } catch (const std::exception& failure) {
        panel.set(panel.controls.status,
                  L"Mining settings not saved: " + show_text(failure.what()));
    }
    const int selected = panel.mining_mode == "low"    ? kLowButton
                         : panel.mining_mode == "high" ? kHighButton
                                                       : kMediumButton;
    ::CheckRadioButton(panel.window, kLowButton, kHighButton, selected);
}

// The window thread only looks at its own node; the programs run on the worker, and a tick
// that finds the last refresh still running starts none.
void refresh(Panel& panel) {
    // ended() stays true for as long as the dead process's handle is kept, so node_failed makes
    // sure the log is read and shown once per failure and not on every tick.
    if (panel.node.ended() && !panel.node_failed) {
        panel.node_failed = true;
        panel.set(panel.controls.values[kNodeField],
                  L"stopped: " + last_line_of(panel.places.data + L"\\node.log"));
        if (panel.page == Page::overview) ::ShowWindow(panel.controls.open_log, SW_SHOW);
    }
    // A stopping node is not asked: its answer would cover "Stopping node…".
    if (!panel.refresh || !panel.node.running() || panel.node.stopping()) return;
    // Copied because the task runs on the worker while the window thread may change the panel's
    // own settings.
    Places places = panel.places;
    std::vector<net::Endpoint> peers =
        panel.network ? panel.network->peers : std::vector<net::Endpoint>();
    // The count is recorded only when a refresh really starts; otherwise it must go on describing
    // the one still running.
    if (panel.refresh->start(
            [places, peers](RefreshWorker& on) { refresh_texts(places, peers, on); })) {
        panel.refreshed_node_changes = panel.node_changes;
    }
}

void open_node_log(Panel& panel) {
    const std::wstring log = panel.places.data + L"\\node.log";
    const HINSTANCE opened = ::ShellExecuteW(panel.window, L"open", log.c_str(), nullptr,
                                             panel.places.data.c_str(), SW_SHOWNORMAL);
    // ShellExecuteW reports success with a value above 32; anything else is an error code.
    if (INT_PTR(opened) <= 32) panel.set(panel.controls.status, L"Could not open " + log);
}

void show_refresh(Panel& panel) {
    if (!panel.refresh) return;
    for (RefreshWorker::Text& text : panel.refresh->take()) {
        // If a refresh began at count 4 and a stop has since raised it to 5, its texts are taken
        // from the queue and discarded.
        if (panel.refreshed_node_changes != panel.node_changes) continue;
        if (text.field == kSyncProgress) {
            // Any text here is the whole number of thousandths made by show_sync(). The flag is
            // kept so that Panel::show() knows whether the bar belongs on the overview when the
            // page is opened again.
            panel.syncing = !text.text.empty();
            HWND bar = panel.controls.sync_bar;
            ::ShowWindow(bar, panel.syncing && panel.page == Page::overview ? SW_SHOW : SW_HIDE);
            ::SendMessageW(bar, PBM_SETPOS, panel.syncing ? std::stoi(text.text) : 0, 0);
        } else {
            panel.set(panel.controls.values[text.field], text.text);
        }
    }
}

}  // namespace vorn::panel
