#include "platform/stop_signals.hpp"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace vorn::platform {

namespace {

std::atomic<bool> g_stop_requested{false};
std::atomic<bool> g_watching{false};

// The longest the system lets a process linger after its console window was closed is a few
// seconds; the loop gets most of them to leave its files whole.
constexpr DWORD kCloseGraceMs = 4000;

BOOL WINAPI on_console_event(DWORD event) {
    // A second request means the orderly stop is not wanted or hangs: end at once.
    if (g_stop_requested.exchange(true)) std::_Exit(1);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // Returning would end the process now; the main thread ends it sooner when it can.
        ::Sleep(kCloseGraceMs);
    }
    return TRUE;
}

}  // namespace

void watch_stop_signals() {
    if (g_watching.exchange(true)) return;
    // The system runs the handler on a thread of its own, so no other thread is interrupted.
    if (!::SetConsoleCtrlHandler(on_console_event, TRUE)) {
        throw std::runtime_error("signal mask");
    }
}

bool stop_requested() {
    return g_stop_requested.load();
}

}  // namespace vorn::platform
