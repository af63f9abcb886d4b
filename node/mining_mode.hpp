#pragma once

#include <cstdint>
#include <string_view>

namespace vorn {

struct Node;

// Worker threads for a mode on a machine with `hardware_concurrency` logical processors
// (0 when unknown): low 1, medium half, high all but one, at most 256. Other text fails
// with "mining mode must be low, medium or high".
std::uint32_t mining_threads_for_mode(std::string_view mode, std::uint32_t hardware_concurrency);

// The platform's logical processor count, 0 when unknown.
std::uint32_t hardware_concurrency();

// Switches the node's mode; a bad mode fails before anything changes. A new mode stops the
// running job (its successor uses the new worker count) and restarts the attempts and
// hash-rate figures at `now` (monotonic nanoseconds).
void set_mining_mode(Node& node, std::string_view mode, std::int64_t now);

}  // namespace vorn
