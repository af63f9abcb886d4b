#pragma once

namespace vorn::platform {

// Turns the user's interrupt (Ctrl-C) and a termination request into a flag that a loop
// polls, so a serving node can stop its workers and leave its files whole instead of dying
// mid-write. Call once, before the process starts any thread: the signals are then taken
// off every thread and received by one watcher of their own. A second request ends the
// process at once, with exit code 1. Idempotent.
void watch_stop_signals();

// True once an interrupt or termination request has arrived.
bool stop_requested();

}  // namespace vorn::platform
