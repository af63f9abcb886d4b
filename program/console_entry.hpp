#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// Exit codes shared by the three console programs.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitBadArgument = 64;

struct ConsoleProgram {
    // Printed on standard error, as is, when the dispatcher returns kExitUsage.
    std::string_view usage;
    // Receives the arguments after the program's own name, already checked to be UTF-8.
    // Returns kExitSuccess or kExitUsage; failures are thrown.
    int (*dispatch)(const std::vector<std::string>& arguments);
    // Printed on standard output with exit 0 when the only argument is "--help" or "-h";
    // a program without one passes those on to its dispatcher.
    std::string_view help = {};
    // Likewise for "--version": the program's name and build version, and a line feed.
    std::string_view version = {};
};

// The one entry boundary of every console program: strict argument conversion of every
// argument, the program's name included (exit 64, nothing printed), the help and version
// texts, then the dispatcher
// inside a single failure boundary that prints the failure's message and a line feed on
// standard error and exits 1. Standard output that could not be written in full (a full
// disk, a closed pipe) turns a result into "standard output write failed" on standard
// error and exit 1.
int run_console_program(int argc, char** argv, const ConsoleProgram& program);

}  // namespace vorn
