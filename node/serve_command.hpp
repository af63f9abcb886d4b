#pragma once

#include <string>
#include <vector>

namespace vorn {

// `serve`: parses and checks the options, takes the chain's lock, removes temporary files
// that interrupted replacements of the node's files left, writes a fresh control secret,
// starts the node (mining when asked to), opens both listeners, prints the banner and serves
// until a fatal failure, which propagates. A start-up that fails before the banner removes
// the files it created (chain, mempool, control and lock files that were not there before).
// Returns only after the user asked the node to stop, once the mining workers are joined and
// the state is persisted.
void run_serve(const std::vector<std::string>& arguments);

}  // namespace vorn
