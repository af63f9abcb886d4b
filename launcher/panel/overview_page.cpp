#include <map>
#include <sstream>

#include "launcher/panel/panel.hpp"
#include "launcher/panel/wide_text.hpp"

namespace vorn::panel {

namespace {

std::wstring quoted(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

// The "key=value" words of a status line.
std::map<std::string, std::string> status_fields(const std::string& text) {
    std::map<std::string, std::string> fields;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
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
    while (shown >= 1000.0 && unit < 3) {
        shown /= 1000.0;
        ++unit;
    }
    wchar_t text[64];
    ::swprintf(text, 64, unit == 0 ? L"%.0f %ls" : L"%.2f %ls", shown, units[unit]);
    return text;
}

// On the worker: asks the node over its control channel and P2P port.
void refresh_texts(const Places& from, RefreshWorker& worker) {
    auto show = [&worker](Field field, std::wstring text) { worker.show(field, std::move(text)); };
    std::wstring local = L"local-status " + std::to_wstring(from.control_port) +
                         L" --control-file " + quoted(from.chain + L".control");
    if (std::optional<std::string> status = worker.run(from.peer(), local)) {
        auto fields = status_fields(*status);
        show(kNodeField, L"running on port " + std::to_wstring(from.p2p_port));
        show(kHeightField, widen(fields["height"]));
        show(kTipField, widen(fields["tip"].substr(0, 24)) + L"...");
        show(kMempoolField, widen(fields["mempool"]) + L" transactions");
        show(kModeField,
             widen(fields["mining_mode"]) + L", mining " + widen(fields["auto_mining"]));
        show(kHashRateField, hash_rate(fields["last_pipeline_hps"]));
    }
    std::wstring p2p = L"status 127.0.0.1:" + std::to_wstring(from.p2p_port);
    if (std::optional<std::string> status = worker.run(from.peer(), p2p)) {
        auto fields = status_fields(*status);
        show(kPeersField, widen(fields["peer_known"]) + L" known, " +
                              widen(fields["peer_verified"]) + L" verified");
    }
}

}  // namespace

void start_node(Panel& panel) {
    const Places& at = panel.places;
    if (panel.node.running()) return;
    std::wstring arguments = L"serve " + quoted(at.chain) + L" " + std::to_wstring(at.p2p_port) +
                             L" --control-port " + std::to_wstring(at.control_port) +
                             L" --mining-mode-file " + quoted(at.mode_file);
    if (panel.wallet) arguments += L" --mine " + widen(panel.wallet->address);
    if (!panel.node.start(at.peer(), arguments, at.data, at.data + L"\\node.log")) {
        panel.set(panel.controls.values[kNodeField], L"could not start vorn-peer.exe");
        return;
    }
    ++panel.node_changes;
    panel.set(panel.controls.values[kNodeField], L"starting");
}

void stop_node(Panel& panel) {
    panel.set(panel.controls.values[kNodeField], L"stopping...");
    panel.node.stop();
    ++panel.node_changes;
    panel.set(panel.controls.values[kNodeField], L"stopped");
}

void write_mode(Panel& panel, const char* mode) {
    OwnedHandle file =
        own(::CreateFileW(panel.places.mode_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;
    DWORD written = 0;
    std::string text = std::string(mode) + "\n";
    ::WriteFile(file.get(), text.data(), DWORD(text.size()), &written, nullptr);
    panel.set(panel.controls.values[kModeField], widen(mode) + L" (requested)");
}

// The window thread only looks at its own node; the programs run on the worker, and a tick
// that finds the last refresh still running starts none.
void refresh(Panel& panel) {
    if (panel.node.ended()) panel.set(panel.controls.values[kNodeField], L"stopped (see node.log)");
    if (!panel.refresh || !panel.node.running()) return;
    Places places = panel.places;
    if (panel.refresh->start([places](RefreshWorker& on) { refresh_texts(places, on); })) {
        panel.refreshed_node_changes = panel.node_changes;
    }
}

void show_refresh(Panel& panel) {
    if (!panel.refresh) return;
    for (RefreshWorker::Text& text : panel.refresh->take()) {
        if (panel.refreshed_node_changes == panel.node_changes) {
            panel.set(panel.controls.values[text.field], text.text);
        }
    }
}

}  // namespace vorn::panel
