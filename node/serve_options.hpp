#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/chain_state.hpp"
#include "net/endpoint.hpp"
#include "node/miner.hpp"

namespace vorn {

struct ServeOptions {
    std::string chain_path;
    std::uint16_t p2p_port = 0;
    std::uint16_t control_port = 0;
    std::string bind_host = "127.0.0.1";
    bool public_network = false;
    bool discovery = false;
    bool onion_adapter = false;
    std::optional<net::Endpoint> advertised;
    std::vector<net::Endpoint> peers;
    std::optional<KeyId> mine_payout;
    std::optional<std::uint64_t> mine_count;
    MiningMode mining_mode = MiningMode::medium;
    std::string mining_mode_file;
    // What the chain state may hold in memory; the store holds the rest.
    ChainLimits chain_limits;
    // Derived once the options are known.
    net::DiscoveryScope scope = net::DiscoveryScope::loopback;
};

inline constexpr std::size_t kMaxConfiguredPeers = 8;

// Reads `serve CHAIN P2P_PORT --control-port CONTROL_PORT [options] [peers]` (the arguments
// after the program's name) and applies every start-up check, each with its own message.
ServeOptions parse_serve_options(const std::vector<std::string>& arguments);

}  // namespace vorn
