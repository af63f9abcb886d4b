/*
 * Reads a password from the console one byte at a time, holding the echo guard until the function
 * returns. The guard's status is tested before the prompt is written, so a refusal there asks for
 * nothing.
 */
#include "wallet/password.hpp"

#include <iostream>

#include "core/errors.hpp"
#include "platform/console.hpp"

namespace vorn {

SecretBytes read_password(std::string_view prompt) {
    platform::ConsoleEchoOff echo_off;
    require(echo_off.status() != platform::EchoOffStatus::not_a_console,
            "password requires an interactive console");
    require(echo_off.status() == platform::EchoOffStatus::echo_off, "disable console echo");
    std::cerr << prompt << std::flush;

    SecretBytes password(kMaxPasswordBytes);
    // Tells a line feed from the end of input: "abc" with no line feed after it is refused.
    bool complete_line = false;
    while (std::optional<std::uint8_t> byte = platform::read_input_byte()) {
        if (*byte == '\n') {
            complete_line = true;
            break;
        }
        // Tested before the push, so a full buffer is still accepted when the line feed comes
        // next.
        require(!password.full(), "password length must be 1..1024 bytes");
        password.push_back(*byte);
    }
    // What was typed was not echoed, so the line still needs its end.
    std::cerr << "\n" << std::flush;
    require(complete_line && password.size() > 0,
            "password read requires a nonempty complete line");
    return password;
}

}  // namespace vorn
