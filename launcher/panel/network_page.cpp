// The Network page: where the panel's node listens, whether it discovers peers and which
// peers it reaches. The settings live in the data folder's `network-settings` file (its
// format: launcher/settings/network_settings.hpp) and reach the node as `serve` options when
// it restarts.

#include "core/errors.hpp"
#include "launcher/panel/panel.hpp"
#include "launcher/panel/wide_text.hpp"
#include "storage/private_file.hpp"

namespace vorn::panel {

namespace {

// Far above any file the page writes; a larger one is not a settings file.
constexpr DWORD kSettingsFileLimit = 64 * 1024;

// The file's text, or nothing when there is no file.
std::optional<std::string> read_settings_file(const std::wstring& path) {
    OwnedHandle file = own(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // A missing file is told apart from one that exists but cannot be opened. The first makes
    // load_network_settings() use the defaults; the second must throw, or the node would start
    // with defaults while a person's own settings sit unread in the folder.
    if (!file) {
        if (::GetLastError() == ERROR_FILE_NOT_FOUND) return std::nullopt;
        throw Invalid("network settings file cannot be read");
    }
    // One byte more than the limit, so an oversized file shows itself: 65536 bytes pass the check
    // below, while anything longer fills the buffer to 65537 and is refused without reading the
    // rest.
    std::string text(kSettingsFileLimit + 1, '\0');
    DWORD length = 0;
    if (!::ReadFile(file.get(), text.data(), DWORD(text.size()), &length, nullptr)) {
        throw Invalid("network settings file cannot be read");
    }
    require(length <= kSettingsFileLimit, "network settings file is too large");
    text.resize(length);
    return text;
}

// Fills the controls from `settings` and leaves panel.network alone, so a caller may show values
// that are not in force. The list is emptied first because the same page is filled again after
// each save.
void show_settings(Panel& panel, const NetworkSettings& settings) {
    Controls& c = panel.controls;
    panel.set(c.bind, widen(settings.bind));
    ::SendMessageW(c.discovery, BM_SETCHECK, settings.discovery ? BST_CHECKED : BST_UNCHECKED, 0);
    panel.set(c.discovery_range,
              L"Discovery looks for peers " + widen(discovery_range(settings)) + L".");
    ::SendMessageW(c.peer_list, LB_RESETCONTENT, 0, 0);
    for (const net::Endpoint& peer : settings.peers) {
        std::wstring text = widen(peer.host + ":" + std::to_string(peer.port));
        ::SendMessageW(c.peer_list, LB_ADDSTRING, 0, LPARAM(text.c_str()));
    }
}

// The list box itself holds the peers not yet saved; add_peer() counts them here and
// save_network_settings() parses them back into endpoints.
std::vector<std::wstring> listed_peers(Panel& panel) {
    std::vector<std::wstring> peers;
    const LRESULT count = ::SendMessageW(panel.controls.peer_list, LB_GETCOUNT, 0, 0);
    for (LRESULT index = 0; index < count; ++index) {
        // LB_GETTEXTLEN leaves out the terminating null that LB_GETTEXT writes, hence the extra
        // character. A peer of 13 characters gets a buffer of 14, and the resize below cuts it
        // back to 13.
        std::wstring text(
            std::size_t(::SendMessageW(panel.controls.peer_list, LB_GETTEXTLEN, WPARAM(index), 0)) +
                1,
            L'\0');
        text.resize(std::size_t(::SendMessageW(panel.controls.peer_list, LB_GETTEXT, WPARAM(index),
                                               LPARAM(text.data()))));
        peers.push_back(text);
    }
    return peers;
}

std::string typed(Panel& panel, HWND field) {
    return narrow(panel.text_of(field)).value_or("");
}

}  // namespace

// Decides whether the node may start: start_node() refuses while panel.network is empty. No file
// gives the defaults; an Invalid from reading or parsing leaves it empty.
void load_network_settings(Panel& panel) {
    try {
        std::optional<std::string> text = read_settings_file(panel.places.network_settings);
        panel.network = text ? parse_network_settings(*text) : NetworkSettings{};
        panel.set(panel.controls.network_error, L"");
        show_settings(panel, *panel.network);
    } catch (const Invalid& failure) {
        // Never replaced unseen: the node waits until a person saves settings here.
        panel.network.reset();
        panel.set(panel.controls.network_error,
                  L"The node was not started: " + show_text(failure.what()) + L" in " +
                      panel.places.network_settings + L". Save settings here to replace it.");
        // Defaults appear in the controls as a starting point for editing, but panel.network stays
        // empty until they are saved.
        show_settings(panel, NetworkSettings{});
    }
}

// Changes the list only; nothing reaches the file or the node until save_network_settings(). A
// refused entry stays in its field to be corrected.
void add_peer(Panel& panel) {
    Controls& c = panel.controls;
    panel.set(c.peer_error, L"");
    try {
        net::Endpoint peer = net::parse_endpoint(typed(panel, c.peer_entry), false);
        require(listed_peers(panel).size() < kMaxSettingsPeers, "at most eight configured peers");
        std::wstring text = widen(peer.host + ":" + std::to_string(peer.port));
        // The text is rebuilt from the parsed endpoint, in the form show_settings() lists, so
        // equal peers compare equal. Index -1 searches the whole list; a peer already there is not
        // added twice, yet the entry is still cleared.
        if (::SendMessageW(c.peer_list, LB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(text.c_str())) ==
            LB_ERR) {
            // Selected, so "Remove peer" takes back what was just added.
            const LRESULT added =
                ::SendMessageW(c.peer_list, LB_ADDSTRING, 0, LPARAM(text.c_str()));
            ::SendMessageW(c.peer_list, LB_SETCURSEL, WPARAM(added), 0);
        }
        panel.set(c.peer_entry, L"");
    } catch (const Invalid& failure) {
        panel.set(c.peer_error, show_text(failure.what()));
    }
}

void remove_peer(Panel& panel) {
    const LRESULT selected = ::SendMessageW(panel.controls.peer_list, LB_GETCURSEL, 0, 0);
    if (selected != LB_ERR) {
        ::SendMessageW(panel.controls.peer_list, LB_DELETESTRING, WPARAM(selected), 0);
    }
}

// Works in a fixed order: check the input, replace the file, adopt the settings, restart the node.
// A failure at either of the first two returns early, so panel.network and a running node stay as
// they were.
void save_network_settings(Panel& panel) {
    Controls& c = panel.controls;
    for (HWND refusal : {c.bind_error, c.peer_error, c.network_error}) panel.set(refusal, L"");
    NetworkSettings settings;
    try {
        // Has a try block of its own so that its refusal appears beside the bind field, while peer
        // and file failures go to the page's general line.
        settings.bind = net::check_ipv4_policy(typed(panel, c.bind), false);
    } catch (const Invalid& failure) {
        panel.set(c.bind_error, show_text(failure.what()));
        return;
    }
    settings.discovery = ::SendMessageW(c.discovery, BM_GETCHECK, 0, 0) == BST_CHECKED;
    try {
        for (const std::wstring& peer : listed_peers(panel)) {
            settings.peers.push_back(net::parse_endpoint(narrow(peer).value_or(""), false));
        }
        check_network_settings(settings);
        const std::string text = network_settings_text(settings);
        replace_file_atomically(
            utf8_path(panel.places.network_settings),
            ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    } catch (const std::exception& failure) {
        panel.set(c.network_error, show_text(failure.what()));
        return;
    }
    panel.network = settings;
    show_settings(panel, settings);
    panel.set(c.network_error, L"Saved; the node restarts with these settings.");
    // Stopping takes time, so a running node is only asked to stop here; finish_stopping_node()
    // sees the flag once the process has gone and starts the next one. A node already stopping
    // keeps its first request and is restarted too.
    if (panel.node.running()) {
        panel.restart_after_stop = true;
        stop_node(panel);
    } else {
        start_node(panel);
    }
}

}  // namespace vorn::panel
