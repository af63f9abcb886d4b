#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::inspector {

// "Usage: vorn info | verify-mainnet CHAIN | block CHAIN HEIGHT\n" in the mainnet build.
std::string_view usage();
// Its --help text and --version line (standard output, exit code 0).
std::string_view help();
std::string_view version();

// Dispatches on the arguments after the program's name, with the answer of the ML-DSA-65
// backend probe; returns kExitSuccess or kExitUsage and throws failures.
int run_inspector(const std::vector<std::string>& arguments, std::ostream& out,
                  bool backend_available);

}  // namespace vorn::inspector
