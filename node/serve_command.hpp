#pragma once

#include <string>
#include <vector>

namespace vorn {

// `serve`: parses and checks the options, takes the chain's lock, writes a fresh control
// secret, starts the node (mining when asked to), opens both listeners, prints the banner
// and serves until a fatal failure, which propagates. Returns only after the user asked
// the node to stop, once the mining workers are joined and the state is persisted.
void run_serve(const std::vector<std::string>& arguments);

}  // namespace vorn
