/*
 * Maps a network identifier to its proof-of-work limit, a 64-byte big-endian constant built at
 * compile time.
 */
#include "core/network.hpp"

#include "core/errors.hpp"

namespace vorn {

namespace {
constexpr Hash512 make_limit(std::uint8_t first, std::uint8_t second, std::uint8_t third) {
    Hash512 limit{};
    limit.fill(0xff);
    limit[0] = first;
    limit[1] = second;
    limit[2] = third;
    return limit;
}

constexpr Hash512 kMainnetLimit = make_limit(0x00, 0x00, 0x0f);  // 2^492 - 1
constexpr Hash512 kLocalLimit = make_limit(0x7f, 0xff, 0xff);    // 2^511 - 1
}  // namespace

// The reference is to a constant with static storage, so it stays valid for the whole run.
const Hash512& pow_limit(NetworkId id) {
    if (id == kMainnet || id == kTestnet) return kMainnetLimit;
    if (id == kLocalNet) return kLocalLimit;
    throw Invalid("unknown network");
}

}  // namespace vorn
