#pragma once

#include <array>
#include <cstdint>

namespace vorn {

// Snapshot: one self-checking file of a chain's blocks and its tip.
//
//   "VRDB" | version 0x01 | network (u32) | tip id (64) | block count n (u32) |
//   n records of block length (u32) and encode_block bytes | SHA3-512 of all before (64)
//
// Genesis is not stored; every block's parent is genesis or an earlier record.
inline constexpr std::array<std::uint8_t, 5> kSnapshotMagic = {'V', 'R', 'D', 'B', 0x01};
inline constexpr std::uint64_t kMaxSnapshotBytes = 268'435'456;
inline constexpr std::uint32_t kMaxSnapshotBlocks = 250'000;

}  // namespace vorn
