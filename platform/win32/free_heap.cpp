/*
 * Hands unused heap memory back through _heapmin; a failure goes unreported.
 */
#include "platform/free_heap.hpp"

#include <malloc.h>

namespace vorn::platform {

void release_free_heap() noexcept {
    _heapmin();
}

void map_large_allocations_apart() noexcept {}

}  // namespace vorn::platform
