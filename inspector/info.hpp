#pragma once

#include <ostream>

namespace vorn::inspector {

// The five-line build and network report. Builds and checks the genesis block first, so a
// mismatch fails before anything is written.
void print_info(std::ostream& out);

}  // namespace vorn::inspector
