/*
 * Defines kProfile for programs that serve mainnet and mine unpaced.
 */
#include "core/network_profile.hpp"

namespace vorn {

constinit const NetworkProfile kProfile{kMainnet, "mainnet", "0.9.0-mainnet", "vrc", false, false};

}  // namespace vorn
