#include "platform/stop_signals.hpp"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace vorn::platform {

namespace {

std::atomic<bool> g_stop_requested{false};
std::atomic<bool> g_watching{false};

sigset_t stop_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void watch_stop_signals() {
    if (g_watching.exchange(true)) return;
    // Blocked here, the signals stay blocked in every thread started later, so no system
    // call anywhere is interrupted by them; the watcher alone takes them with sigwait.
    sigset_t set = stop_signal_set();
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
        throw std::runtime_error("signal mask");
    }
    std::thread([set] {
        int received = 0;
        while (sigwait(&set, &received) == 0) {
            // A second request means the orderly stop is not wanted or hangs: end at once.
            if (g_stop_requested.exchange(true)) std::_Exit(1);
        }
    }).detach();
}

void watch_stop_channel(const std::string&) {}

bool stop_requested() {
    return g_stop_requested.load();
}

}  // namespace vorn::platform
