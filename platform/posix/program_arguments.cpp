#include "platform/program_arguments.hpp"

#include <signal.h>

#include "text/utf8.hpp"

namespace vorn::platform {

std::optional<std::vector<std::string>> program_arguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    // The program's own name is checked like every other argument, though it is not kept.
    for (int i = 0; i < argc; ++i) {
        std::string argument(argv[i]);
        if (!text::is_valid_utf8(argument)) return std::nullopt;
        if (i > 0) arguments.push_back(std::move(argument));
    }
    return arguments;
}

void prepare_standard_output() {
    ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace vorn::platform
