#pragma once

namespace vorn::platform {

// Hands the memory allocator's free pages back to the system. A program that has held a lot
// at once (a large block's changes on their way to the store) and freed it keeps those pages
// resident otherwise, wherever a live allocation lies above them. Best effort; takes in the
// order of a millisecond on a heap of tens of megabytes.
void release_free_heap() noexcept;

}  // namespace vorn::platform
