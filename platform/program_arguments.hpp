#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vorn::platform {

// The arguments after the program's own name as UTF-8, or nothing when any of them, the
// program's name included, does not convert strictly. On Windows the wide command line is
// converted; on POSIX the bytes must already be valid UTF-8.
std::optional<std::vector<std::string>> program_arguments(int argc, char** argv);

// Makes a failed write to standard output an error the program sees (a write to a closed
// pipe would otherwise end the process by a signal before it could report anything).
void prepare_standard_output();

}  // namespace vorn::platform
