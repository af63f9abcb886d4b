// The panel's network settings: how its node meets other nodes. Kept in the data folder as
// `network-settings`, a text file the Network page writes whole (atomically) and a person
// may read:
//
//   vorn-panel-network 1      first line, always
//   bind 127.0.0.1            where the node's P2P port listens; 127.x is this computer only
//   discovery on              "on" or "off": the node finds peers itself, in the range of
//                             its bind address (this computer, or the local network)
//   peer 127.0.0.1:19444      a peer to reach, up to eight lines
//
// Blank lines and lines starting with '#' are skipped; line ends may be CR LF. Anything else
// refuses the whole file with a message naming its line: a setting is never dropped unseen.

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "net/endpoint.hpp"

namespace vorn::panel {

inline constexpr std::string_view kNetworkSettingsHeader = "vorn-panel-network 1";
inline constexpr std::size_t kMaxSettingsPeers = 8;  // what the node takes on its command line

struct NetworkSettings {
    std::string bind = "127.0.0.1";
    bool discovery = false;
    std::vector<net::Endpoint> peers;

    bool operator==(const NetworkSettings&) const = default;
};

// Throws Invalid with a message for the window, e.g. "network settings line 3: unknown
// setting \"port\"".
NetworkSettings parse_network_settings(std::string_view text);

// Checks what the node would refuse at its start (the bind address, the peers' range when
// discovery is on, the number of peers); throws Invalid with the node's own message.
void check_network_settings(const NetworkSettings& settings);

std::string network_settings_text(const NetworkSettings& settings);

// The node's `serve` options for these settings, after its ports.
std::vector<std::string> serve_arguments(const NetworkSettings& settings);

// "on this computer" or "on the local network": where discovery looks from this bind address.
std::string discovery_range(const NetworkSettings& settings);

}  // namespace vorn::panel
