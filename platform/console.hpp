#pragma once

#include <cstdint>
#include <optional>

namespace vorn::platform {

enum class EchoOffStatus {
    echo_off,
    // Standard input is a file, a pipe or nothing: there is no console to read a secret from.
    not_a_console,
    // A console, but its mode could not be changed.
    cannot_disable,
};

// While alive, the console on standard input does not echo what is typed; the mode it had
// comes back when the guard goes away, and also when an interrupt (Ctrl-C) or a termination
// request ends the process in the meantime, so a secret prompt never leaves the user's
// terminal blind. One guard at a time per process.
class ConsoleEchoOff {
public:
    ConsoleEchoOff();
    ~ConsoleEchoOff();
    ConsoleEchoOff(const ConsoleEchoOff&) = delete;
    ConsoleEchoOff& operator=(const ConsoleEchoOff&) = delete;

    // Whether echo is off now; nothing is restored unless it is.
    EchoOffStatus status() const { return status_; }

private:
    EchoOffStatus status_;
};

// The next byte of standard input, read without any buffering in this process, so whatever
// follows stays for the next reader (a confirmation line, then a password). Nothing at the
// end of input or on a read error.
std::optional<std::uint8_t> read_input_byte();

}  // namespace vorn::platform
