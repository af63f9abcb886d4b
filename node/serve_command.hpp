#pragma once

#include <string>
#include <vector>

namespace vorn {

// `serve`: parses and checks the options, takes the chain's lock, writes a fresh control
// secret, starts the node, opens both listeners, prints the banner and serves until a
// fatal failure, which propagates.
[[noreturn]] void run_serve(const std::vector<std::string>& arguments);

}  // namespace vorn
