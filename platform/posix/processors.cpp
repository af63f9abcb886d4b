/*
 * Reports the number of hardware threads, zero when it is unknown.
 */
#include "platform/processors.hpp"

#include <thread>

namespace vorn::platform {

std::uint32_t logical_processors() {
    return std::thread::hardware_concurrency();
}

}  // namespace vorn::platform
