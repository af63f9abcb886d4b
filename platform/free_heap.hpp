#pragma once

namespace vorn::platform {

// Hands the memory allocator's free pages back to the system. A program that has held a lot
// at once (a large block's changes on their way to the store) and freed it keeps those pages
// resident otherwise, wherever a live allocation lies above them. Best effort; takes in the
// order of a millisecond on a heap of tens of megabytes.
void release_free_heap() noexcept;

// Gives every large allocation (a batch's bytes, a block's changes) pages of its own, handed
// back when it is freed, for a program that runs for long. Otherwise glibc raises the size it
// maps apart each time such a block is freed, until large blocks share the heap with small
// long-lived objects and leave it full of pages that one small object keeps resident.
// Windows's heap maps large blocks apart by itself.
void map_large_allocations_apart() noexcept;

}  // namespace vorn::platform
