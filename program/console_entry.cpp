#include "program/console_entry.hpp"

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

// The text a lone "--help", "-h" or "--version" asks for, when the program has it.
std::string_view help_or_version(const std::vector<std::string>& arguments,
                                 const ConsoleProgram& program) {
    if (arguments.size() != 1) return {};
    if (arguments[0] == "--help" || arguments[0] == "-h") return program.help;
    if (arguments[0] == "--version") return program.version;
    return {};
}

}  // namespace

int run_console_program(int argc, char** argv, const ConsoleProgram& program) {
    std::optional<std::vector<std::string>> arguments = platform::program_arguments(argc, argv);
    if (!arguments) return kExitBadArgument;
    platform::prepare_standard_output();
    int code = kExitSuccess;
    const std::string_view answer = help_or_version(*arguments, program);
    if (!answer.empty()) {
        std::cout << answer;
    } else {
        try {
            code = program.dispatch(*arguments);
        } catch (const std::exception& failure) {
            // What the command already wrote to standard output stays there.
            flush_standard_output();
            write_stderr(failure.what());
            write_stderr("\n");
            return kExitFailure;
        }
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
