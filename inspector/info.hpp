#pragma once

#include <ostream>

namespace vorn::inspector {

// The five-line build and network report. Builds and checks the genesis block first, so a
// mismatch fails before anything is written. The backend is reported, not required.
void print_info(std::ostream& out, bool backend_available);

}  // namespace vorn::inspector
