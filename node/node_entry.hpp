#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// The node program's usage text (standard error, exit code 2).
std::string_view peer_usage();
// Its --help text and --version line (standard output, exit code 0).
std::string_view peer_help();
std::string_view peer_version();

// Selects the command by the exact argument count and runs it; returns kExitSuccess or
// kExitUsage and throws failures. `serve` returns only by a failure.
int vorn_entry(const std::vector<std::string>& arguments);

}  // namespace vorn
