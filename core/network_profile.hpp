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
};

#if defined(VORN_NETWORK_LOCAL)
inline constexpr NetworkProfile kProfile{kLocalNet, "local", "0.9.0-local", "vrr"};
#else
inline constexpr NetworkProfile kProfile{kMainnet, "mainnet", "0.9.0-mainnet", "vrc"};
#endif

}  // namespace vorn
