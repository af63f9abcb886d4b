#include "platform/free_heap.hpp"

// Any C library header says which C library this is.
#include <cstddef>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vorn::platform {

void release_free_heap() noexcept {
#if defined(__GLIBC__)
    // Returns every whole free page, not only those at the top of the heap.
    malloc_trim(0);
#endif
}

void map_large_allocations_apart() noexcept {
#if defined(__GLIBC__)
    // Setting the threshold at all keeps it fixed: glibc's own starting value.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace vorn::platform
