#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorn {

struct Node;

enum class MiningMode { low, medium, high };

// The mode a text names ("low", "medium" or "high"), or nothing.
std::optional<MiningMode> parse_mining_mode(std::string_view text);
// The same, failing with "mining mode must be low, medium or high" for any other text.
MiningMode mining_mode_from_text(std::string_view text);
std::string_view mining_mode_name(MiningMode mode);

// Worker threads for a mode on a machine with `hardware_concurrency` logical processors
// (0 when unknown): low 1, medium half, high all but one, at most 256.
std::uint32_t mining_threads_for_mode(MiningMode mode, std::uint32_t hardware_concurrency);

// The platform's logical processor count, 0 when unknown.
std::uint32_t hardware_concurrency();

// Switches the node's mode; a bad mode fails before anything changes. A new mode stops the
// running job (its successor uses the new worker count) and restarts the attempts and
// hash-rate figures at `now` (monotonic nanoseconds).
void set_mining_mode(Node& node, MiningMode mode, std::int64_t now);

}  // namespace vorn
