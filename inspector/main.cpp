/*
 * Connects the inspector to the shared console runner, handing it the texts and a callback that
 * binds standard output.
 */
#include <iostream>

#include "core/mldsa.hpp"
#include "inspector/inspector_command.hpp"
#include "program/console_entry.hpp"

namespace {
// The backend is probed on each dispatch, even for info, which prints the answer.
int dispatch(const std::vector<std::string>& arguments) {
    return vorn::inspector::run_inspector(arguments, std::cout, vorn::mldsa_available());
}
}  // namespace

int main(int argc, char** argv) {
    return vorn::run_console_program(
        argc, argv,
        {vorn::inspector::usage(), dispatch, vorn::inspector::help(), vorn::inspector::version()});
}
