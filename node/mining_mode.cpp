/*
 * Turns mode names into worker counts and applies a change of mode to a node. Parsing compares
 * against the names mining_mode_name returns, so both directions share one spelling.
 * set_mining_mode starts no job itself: mining_tick builds the next one from the stored count.
 */
#include "node/mining_mode.hpp"

#include <algorithm>

#include "core/errors.hpp"
#include "node/mining.hpp"
#include "node/node.hpp"
#include "platform/processors.hpp"

namespace vorn {

std::optional<MiningMode> parse_mining_mode(std::string_view text) {
    for (MiningMode mode : {MiningMode::low, MiningMode::medium, MiningMode::high}) {
        if (text == mining_mode_name(mode)) return mode;
    }
    return std::nullopt;
}

MiningMode mining_mode_from_text(std::string_view text) {
    std::optional<MiningMode> mode = parse_mining_mode(text);
    require(mode.has_value(), "mining mode must be low, medium or high");
    return *mode;
}

std::string_view mining_mode_name(MiningMode mode) {
    switch (mode) {
        case MiningMode::low:
            return "low";
        case MiningMode::medium:
            return "medium";
        case MiningMode::high:
            return "high";
    }
    return "medium";
}

std::uint32_t mining_threads_for_mode(MiningMode mode, std::uint32_t hardware_concurrency) {
    // An unknown count is taken as one processor. With 6 processors medium gives 3 and high 5; 300
    // are first capped to 256, giving 128 and 255.
    const std::uint32_t usable =
        hardware_concurrency == 0 ? 1 : std::min(hardware_concurrency, 256u);
    switch (mode) {
        case MiningMode::low:
            return 1;
        case MiningMode::medium:
            return hardware_concurrency < 4 ? 1 : usable / 2;
        case MiningMode::high:
            return hardware_concurrency < 2 ? 1 : usable - 1;
    }
    return 1;
}

std::uint32_t hardware_concurrency() {
    return platform::logical_processors();
}

void set_mining_mode(Node& node, MiningMode mode, std::int64_t now) {
    // The mode file is polled again and again, so an unchanged mode must not disturb the running
    // job or its figures.
    if (mode == node.mining_mode) return;
    const std::uint32_t workers = mining_threads_for_mode(mode, hardware_concurrency());
    // Comes before the reset because stop_mining adds the old job's last attempts to
    // node.attempts.
    stop_mining(node);
    node.mining_mode = mode;
    node.workers = workers;
    node.attempts = 0;
    node.hash_rate = 0;
    node.mining_clock = now;
    log_mining_mode(node);
}

}  // namespace vorn
