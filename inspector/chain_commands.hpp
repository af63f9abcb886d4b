#pragma once

#include <ostream>
#include <string_view>

namespace vorn::inspector {

// Replays the whole chain file and prints "Verified height=H UTXOs=N".
void verify_chain(std::string_view chain_path, std::ostream& out);

// Prints the active chain's block at `height_text` with its transactions and their
// outputs' addresses. The chain is opened before the height is looked at, and nothing is
// printed unless the block could be read.
void print_block(std::string_view chain_path, std::string_view height_text, std::ostream& out);

}  // namespace vorn::inspector
