#pragma once

#include <string_view>

#include "core/network.hpp"

namespace vorn {

// The network a build of the programs serves. Each build tree is configured for one
// profile; this is the only place that asks which.
struct NetworkProfile {
    NetworkId network;
    // As the programs print it: "network=mainnet", "Network profile: mainnet".
    std::string_view name;
    std::string_view build_version;
    // Human-readable part of every address.
    std::string_view address_prefix;
    // The development network's node mines blocks on request (the `M` command), so tests
    // can build chains through a running node; mainnet nodes only mine continuously.
    bool mines_on_request;
};

#if defined(VORN_NETWORK_LOCAL)
inline constexpr NetworkProfile kProfile{kLocalNet, "local", "0.9.0-local", "vrr", true};
#else
inline constexpr NetworkProfile kProfile{kMainnet, "mainnet", "0.9.0-mainnet", "vrc", false};
#endif

}  // namespace vorn
