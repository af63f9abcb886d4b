#include "node/mining_mode.hpp"

#include <algorithm>

#include "core/errors.hpp"
#include "node/mining.hpp"
#include "node/node.hpp"
#include "platform/processors.hpp"

namespace vorn {

std::uint32_t mining_threads_for_mode(std::string_view mode, std::uint32_t hardware_concurrency) {
    const std::uint32_t usable =
        hardware_concurrency == 0 ? 1 : std::min(hardware_concurrency, 256u);
    if (mode == "low") return 1;
    if (mode == "medium") return hardware_concurrency < 4 ? 1 : usable / 2;
    if (mode == "high") return hardware_concurrency < 2 ? 1 : usable - 1;
    throw Invalid("mining mode must be low, medium or high");
}

std::uint32_t hardware_concurrency() {
    return platform::logical_processors();
}

void set_mining_mode(Node& node, std::string_view mode, std::int64_t now) {
    std::uint32_t workers = mining_threads_for_mode(mode, hardware_concurrency());
    if (mode == node.mining_mode) return;
    stop_mining(node);
    node.mining_mode = std::string(mode);
    node.workers = workers;
    node.attempts = 0;
    node.hash_rate = 0;
    node.mining_clock = now;
    log_mining_mode(node);
}

}  // namespace vorn
