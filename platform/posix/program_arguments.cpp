#include "platform/program_arguments.hpp"

#include "platform/utf8.hpp"

namespace vorn::platform {

std::optional<std::vector<std::string>> program_arguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        std::string argument(argv[i]);
        if (!is_valid_utf8(argument)) return std::nullopt;
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

}  // namespace vorn::platform
