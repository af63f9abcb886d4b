/*
 * Defines kProfile for programs linked to serve the local network.
 */
#include "core/network_profile.hpp"

namespace vorn {

constinit const NetworkProfile kProfile{kLocalNet, "local", "0.9.0-local", "vrr", true, true};

}  // namespace vorn
