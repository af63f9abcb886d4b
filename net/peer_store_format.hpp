#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The peer store file beside the chain, one per discovery scope:
//
//   "VRPR" (4) | version 1 (1) | network (u32) | scope (u32) | genesis block id (64) |
//   count (u32, <= 64) | count entries of IPv4 address (u32) and port (u32) |
//   SHA3-512 of every byte before it (64)
//
// Entries are encoded as in the shared peer list. Only verified peers are written, in
// endpoint order; failures, back-off and scheduling start afresh with each run.
namespace vorn::net::peer_store_format {

inline constexpr std::array<std::uint8_t, 4> kMagic = {'V', 'R', 'P', 'R'};
inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::size_t kHeaderBytes = 81;  // magic through count
// The candidates a node keeps, so the file stops here.
inline constexpr std::size_t kMaxEntries = 64;
// 145 + 8 * 64 = 657 bytes at most; reading allows some slack and no more.
inline constexpr std::uint64_t kReadLimit = 1'024;

}  // namespace vorn::net::peer_store_format
