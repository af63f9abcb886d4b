/*
 * Turns the settings text into NetworkSettings and back, and into the node's arguments. The parser
 * hands its setting lines one by one to `apply`, which stores the value or throws with the line
 * number. Rules that span several settings, such as the peers' range, are left to
 * check_network_settings, because a later line may still change them. The writer and the parser
 * share one format and must change together.
 */
#include "launcher/settings/network_settings.hpp"

#include "core/errors.hpp"

namespace vorn::panel {

namespace {

std::string endpoint_text(const net::Endpoint& endpoint) {
    return endpoint.host + ":" + std::to_string(endpoint.port);
}

// One line's failure, said with the line it is on.
[[noreturn]] void refuse(std::size_t line, const std::string& why) {
    throw Invalid("network settings line " + std::to_string(line) + ": " + why);
}

// The seen flags are needed because a default value cannot be told from one that was given. A key
// that never appears keeps its default.
void apply(NetworkSettings& settings, std::size_t line, std::string_view key,
           std::string_view value, bool& bind_seen, bool& discovery_seen) {
    try {
        if (key == "bind") {
            if (bind_seen) refuse(line, "bind given twice");
            bind_seen = true;
            settings.bind = net::check_ipv4_policy(value, false);
        } else if (key == "discovery") {
            if (discovery_seen) refuse(line, "discovery given twice");
            discovery_seen = true;
            if (value != "on" && value != "off") refuse(line, "discovery must be on or off");
            settings.discovery = value == "on";
        } else if (key == "peer") {
            // Tested before adding, so the eighth peer is taken and the ninth refused.
            if (settings.peers.size() == kMaxSettingsPeers)
                refuse(line, "at most eight configured peers");
            settings.peers.push_back(net::parse_endpoint(value, false));
        } else {
            refuse(line, "unknown setting \"" + std::string(key) + "\"");
        }
    } catch (const Invalid& failure) {
        const std::string what = failure.what();
        // refuse throws Invalid inside this same try, so its messages land here too. Those already
        // carry the line number and pass on unchanged; messages from the address and endpoint
        // checks get it added.
        if (what.starts_with("network settings line ")) throw;
        refuse(line, what);
    }
}

}  // namespace

NetworkSettings parse_network_settings(std::string_view text) {
    NetworkSettings settings;
    bool header_seen = false, bind_seen = false, discovery_seen = false;
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // Without a newline `end` is npos and substr takes all that is left, so a last line with
        // no line end is still read.
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        // Removed before the header comparison, which would otherwise fail on a CR LF file.
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!header_seen) {
            if (line != kNetworkSettingsHeader) {
                throw Invalid("not a network settings file (its first line is not \"" +
                              std::string(kNetworkSettingsHeader) + "\")");
            }
            header_seen = true;
            continue;
        }
        // Skipping starts only after the header, so a blank or '#' line above it refuses the file.
        // Skipped lines still count in `number`.
        if (line.empty() || line.starts_with('#')) continue;
        // Only the first space divides key from value; further spaces stay in the value.
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos) refuse(number, "a setting needs a value");
        apply(settings, number, line.substr(0, space), line.substr(space + 1), bind_seen,
              discovery_seen);
    }
    // Only empty text gets here, since a first line either matches the header or throws.
    if (!header_seen) throw Invalid("network settings file is empty");
    return settings;
}

void check_network_settings(const NetworkSettings& settings) {
    net::check_ipv4_policy(settings.bind, false);
    require(settings.peers.size() <= kMaxSettingsPeers, "at most eight configured peers");
    // The range comes from the bind address and binds the peers only while discovery is on.
    if (!settings.discovery) return;
    const net::DiscoveryScope scope = net::discovery_scope_for(settings.bind, false);
    for (const net::Endpoint& peer : settings.peers) {
        require(net::in_discovery_scope(peer, scope), "configured peer outside discovery scope");
    }
}

std::string network_settings_text(const NetworkSettings& settings) {
    std::string text = std::string(kNetworkSettingsHeader) + "\n";
    text += "bind " + settings.bind + "\n";
    text += std::string("discovery ") + (settings.discovery ? "on" : "off") + "\n";
    for (const net::Endpoint& peer : settings.peers) text += "peer " + endpoint_text(peer) + "\n";
    return text;
}

// Discovery off is said by leaving the flag out, and peers follow as bare host:port arguments.
std::vector<std::string> serve_arguments(const NetworkSettings& settings) {
    std::vector<std::string> arguments = {"--bind", settings.bind};
    if (settings.discovery) arguments.push_back("--discover");
    for (const net::Endpoint& peer : settings.peers) arguments.push_back(endpoint_text(peer));
    return arguments;
}

std::string discovery_range(const NetworkSettings& settings) {
    return net::discovery_scope_for(settings.bind, false) == net::DiscoveryScope::loopback
               ? "on this computer"
               : "on the local network";
}

}  // namespace vorn::panel
