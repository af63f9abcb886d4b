#include "platform/console_entry.hpp"

#include <cstdio>
#include <exception>
#include <optional>

#include "platform/program_arguments.hpp"

namespace vorn {

namespace {
void write_stderr(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}
}  // namespace

int run_console_program(int argc, char** argv, const ConsoleProgram& program) {
    std::optional<std::vector<std::string>> arguments = platform::program_arguments(argc, argv);
    if (!arguments) return kExitBadArgument;
    try {
        int code = program.dispatch(*arguments);
        std::fflush(stdout);
        if (code == kExitUsage) write_stderr(program.usage);
        return code;
    } catch (const std::exception& failure) {
        // What the command already wrote to standard output stays there.
        std::fflush(stdout);
        write_stderr(failure.what());
        write_stderr("\n");
        return kExitFailure;
    }
}

}  // namespace vorn
