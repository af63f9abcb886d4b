#pragma once

#include <cstdint>

namespace vorn::platform {

// The number of logical processors the system reports, 0 when it cannot tell.
std::uint32_t logical_processors();

}  // namespace vorn::platform
