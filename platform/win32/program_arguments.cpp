#include "platform/program_arguments.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <cstdio>

#include "platform/win32/windows_text.hpp"

namespace vorn::platform {

// The runtime's narrow argv went through the ANSI code page, which loses characters and
// replaces unpaired surrogates; the wide command line is the real one.
std::optional<std::vector<std::string>> program_arguments(int, char**) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return std::nullopt;
    std::vector<std::string> arguments;
    bool converted = true;
    // The program's own name is checked like every other argument, though it is not kept.
    for (int i = 0; i < count && converted; ++i) {
        std::optional<std::string> argument = win32::utf8_from_wide(wide[i]);
        if (!argument) {
            converted = false;
        } else if (i > 0) {
            arguments.push_back(std::move(*argument));
        }
    }
    ::LocalFree(wide);
    if (!converted) return std::nullopt;
    return arguments;
}

void prepare_standard_output() {
    // The same bytes as on every other platform: no line feed grows a carriage return.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace vorn::platform
