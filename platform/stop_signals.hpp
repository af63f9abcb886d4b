#pragma once

#include <string>

namespace vorn::platform {

// Turns the user's interrupt (Ctrl-C) and a termination request into a flag that a loop
// polls, so a serving node can stop its workers and leave its files whole instead of dying
// mid-write. Call once, before the process starts any thread: the signals are then taken
// off every thread and received by one watcher of their own. A second request ends the
// process at once, with exit code 1. Idempotent.
void watch_stop_signals();

// True once an interrupt or termination request has arrived.
bool stop_requested();

// A stop request for a program that no console event reaches: on Windows a node started
// without a console (as the panel starts its own) gets neither Ctrl-C nor Ctrl-Break. Such a
// request arrives through a named event, named by stop_channel_name for `key` (the node's
// chain path), and then counts as the first request above. Call after watch_stop_signals.
// Elsewhere a termination signal reaches every process and this does nothing.
void watch_stop_channel(const std::string& key);

// Windows: the event's name for `key`, made from its full path with case folded, so two
// nodes on different chains never share it and two spellings of one path do. The program
// that asks creates the event (auto-reset) before it starts the node, so a request made
// while the node still starts is kept for it, and sets it to ask.
std::wstring stop_channel_name(const std::string& key);

}  // namespace vorn::platform
