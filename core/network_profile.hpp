#pragma once

#include <string>
#include <string_view>

#include "core/network.hpp"

namespace vorn {

// The network a linked program serves. Every source compiles once; each program is linked
// twice, once with core/profile_mainnet.cpp and once with core/profile_local.cpp, and that
// one object decides. Nothing else asks which network a build is for.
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
    // Continuous mining never stamps a block ahead of the wall clock, so a development node
    // makes about one block a second; mainnet mines as fast as its work allows.
    bool paced_mining;
};

// Constant-initialised in its defining file, so it is ready before any dynamic
// initialiser of another file reads it.
extern const NetworkProfile kProfile;

// What a program prints for --version: its name and this build's version, on one line.
inline std::string version_line(std::string_view program) {
    return std::string(program) + " " + std::string(kProfile.build_version) + "\n";
}

}  // namespace vorn
