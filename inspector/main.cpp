#include "inspector/inspector_command.hpp"
#include "platform/console_entry.hpp"

int main(int argc, char** argv) {
    return vorn::run_console_program(
        argc, argv, {vorn::inspector::usage(), vorn::inspector::run_inspector});
}
