#include "core/money.hpp"

namespace vorn {

std::uint64_t block_subsidy(std::uint64_t height) {
    if (height < 1 || height > kLastSubsidyHeight) return 0;
    return kInitialSubsidy >> (height / kHalvingInterval);
}

std::uint64_t max_issuance() {
    // The first interval lacks height 0, which earns nothing.
    std::uint64_t total = (kHalvingInterval - 1) * kInitialSubsidy;
    for (unsigned halvings = 1; halvings < 64; ++halvings) {
        total += kHalvingInterval * (kInitialSubsidy >> halvings);
    }
    return total;
}

}  // namespace vorn
