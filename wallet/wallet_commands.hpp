#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// The two-line usage text of vorn-wallet, naming this build's network flag.
std::string_view wallet_usage();
// Its --help text and --version line (standard output, exit code 0).
std::string_view wallet_help();
std::string_view wallet_version();

// Runs one vorn-wallet command (the arguments after the program's name): reports on
// standard output, prompts, the payment summary and warnings on standard error, passwords
// from the console. Returns kExitSuccess or kExitUsage; every failure is thrown with its
// message. No command writes anything before its last step, so a failed command leaves
// no file behind, and none ever replaces a file.
int wallet_entry(const std::vector<std::string>& arguments);

}  // namespace vorn
