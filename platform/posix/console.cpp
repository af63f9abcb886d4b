#include "platform/console.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace vorn::platform {

namespace {

// The signals that end a process while it waits at a prompt. Their handler only puts the
// saved mode back and lets the signal do what it would have done: both calls are
// async-signal-safe.
constexpr std::array<int, 4> kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Shared with the signal handler, so they live outside the guard; the guard that owns them
// is the only one alive.
termios saved_mode;
std::array<struct sigaction, kEndingSignals.size()> previous_actions;

void restore_and_end(int signal_number) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

}  // namespace

ConsoleEchoOff::ConsoleEchoOff() {
    if (::tcgetattr(STDIN_FILENO, &saved_mode) != 0) {
        status_ = EchoOffStatus::not_a_console;
        return;
    }
    // The handlers go in before echo goes off, so there is no moment at which a signal could
    // end the process with echo off and nobody to restore it.
    struct sigaction action = {};
    action.sa_handler = restore_and_end;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
        ::sigaction(kEndingSignals[i], &action, &previous_actions[i]);
    }
    termios quiet = saved_mode;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) {
        for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
            ::sigaction(kEndingSignals[i], &previous_actions[i], nullptr);
        }
        status_ = EchoOffStatus::cannot_disable;
        return;
    }
    status_ = EchoOffStatus::echo_off;
}

ConsoleEchoOff::~ConsoleEchoOff() {
    if (status_ != EchoOffStatus::echo_off) return;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
        ::sigaction(kEndingSignals[i], &previous_actions[i], nullptr);
    }
}

std::optional<std::uint8_t> read_input_byte() {
    std::uint8_t byte = 0;
    ssize_t count;
    do {
        count = ::read(STDIN_FILENO, &byte, 1);
    } while (count == -1 && errno == EINTR);
    if (count != 1) return std::nullopt;
    return byte;
}

}  // namespace vorn::platform
