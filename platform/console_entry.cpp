#include "platform/console_entry.hpp"

#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>

#include "platform/program_arguments.hpp"

namespace vorn {

namespace {

constexpr std::string_view kStandardOutputFailure = "standard output write failed";

void write_stderr(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// Pushes out what the command wrote; false when any of it could not be written, then or
// earlier.
bool flush_standard_output() {
    std::cout.flush();
    bool flushed = std::fflush(stdout) == 0;
    return flushed && !std::cout.fail() && std::ferror(stdout) == 0;
}

}  // namespace

int run_console_program(int argc, char** argv, const ConsoleProgram& program) {
    std::optional<std::vector<std::string>> arguments = platform::program_arguments(argc, argv);
    if (!arguments) return kExitBadArgument;
    platform::prepare_standard_output();
    int code;
    try {
        code = program.dispatch(*arguments);
    } catch (const std::exception& failure) {
        // What the command already wrote to standard output stays there.
        flush_standard_output();
        write_stderr(failure.what());
        write_stderr("\n");
        return kExitFailure;
    }
    // A report that did not reach its reader is no success.
    if (!flush_standard_output()) {
        write_stderr(kStandardOutputFailure);
        write_stderr("\n");
        return kExitFailure;
    }
    if (code == kExitUsage) write_stderr(program.usage);
    return code;
}

}  // namespace vorn
