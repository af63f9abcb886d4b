#pragma once

#include <cstdint>
#include <functional>

namespace vorn {

// How far loading a chain file has come: the blocks replayed so far, and `done` of the
// file's `total` bytes.
struct LoadProgress {
    std::uint64_t blocks = 0;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

// Told of the progress as a load goes on, on the loading thread; an empty one hears nothing.
// It must not throw.
using LoadObserver = std::function<void(const LoadProgress&)>;

}  // namespace vorn
