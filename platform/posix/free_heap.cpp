#include "platform/free_heap.hpp"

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

}  // namespace vorn::platform
