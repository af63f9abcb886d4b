#include "platform/mapped_pages.hpp"

#include <sys/mman.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>

namespace vorn::platform {

void release_mapped_pages(const void* inside) noexcept {
    const auto address = reinterpret_cast<std::uintptr_t>(inside);
    // The kernel's list of this process's mappings is the one place that says where the
    // mapping holding an address begins and ends.
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) return;
    char line[512];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        std::uintptr_t start = 0, end = 0;
        char permissions[5] = {};
        unsigned long long inode = 0;
        if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s %*s %*s %llu", &start, &end,
                        permissions, &inode) != 4) {
            continue;
        }
        if (address < start || address >= end) continue;
        // Only a shared, read-only mapping of a file: there, dropping the page table entries
        // loses nothing, and a later read maps the file's current contents again.
        if (inode != 0 && permissions[1] == '-' && permissions[3] == 's') {
            madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
        }
        break;
    }
    std::fclose(maps);
}

}  // namespace vorn::platform
