/*
 * Asks about the standard error descriptor alone, so redirecting standard output changes nothing.
 */
#include "platform/terminal.hpp"

#include <unistd.h>

namespace vorn::platform {

bool standard_error_is_terminal() noexcept {
    return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace vorn::platform
