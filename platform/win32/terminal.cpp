#include "platform/terminal.hpp"

#include <windows.h>

namespace vorn::platform {

bool standard_error_is_terminal() noexcept {
    // A console answers GetConsoleMode; a file, a pipe or a closed handle does not.
    DWORD mode = 0;
    HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    return error != nullptr && error != INVALID_HANDLE_VALUE && ::GetConsoleMode(error, &mode) != 0;
}

}  // namespace vorn::platform
