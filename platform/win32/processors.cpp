/*
 * Reports how many logical processors Windows counts in the caller's processor group.
 */
#include "platform/processors.hpp"

#include <windows.h>

namespace vorn::platform {

std::uint32_t logical_processors() {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return std::uint32_t(info.dwNumberOfProcessors);
}

}  // namespace vorn::platform
