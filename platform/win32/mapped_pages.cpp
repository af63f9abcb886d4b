#include "platform/mapped_pages.hpp"

#include <windows.h>

namespace vorn::platform {

void release_mapped_pages(const void* inside) noexcept {
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(inside, &region, sizeof region) == 0 || region.Type != MEM_MAPPED) return;
    // The view is every region that shares its allocation base.
    const void* const view = region.AllocationBase;
    auto* next = static_cast<const char*>(view);
    while (VirtualQuery(next, &region, sizeof region) != 0 && region.AllocationBase == view) {
        // Unlocking pages that were never locked takes them out of the working set (and
        // reports ERROR_NOT_LOCKED, the expected answer here).
        if (region.State == MEM_COMMIT) VirtualUnlock(region.BaseAddress, region.RegionSize);
        next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    }
}

}  // namespace vorn::platform
