#pragma once

#include <array>
#include <cstdint>

#include "core/bytes.hpp"
#include "core/network.hpp"

namespace vorn {

// Block journal: a 73-byte header, then committed frames back to back.
//
//   header  "VRJL" | version 0x01 | network (u32) | genesis block id (64)
//   frame   L (u32) | payload (L) | SHA3-512 of the payload (64) | "VCOMMIT" 0x01
//   payload previous digest (64) | tip id (64) | block count n (u32) |
//           n records of block length (u32) and encode_block bytes
//
// The previous digest chains every frame to the one before it (the first to the header's
// digest), so frames cannot be dropped, moved or reordered unnoticed. A frame is committed
// once its marker is on the device, and the marker is written only after the rest of the
// frame is; what a crash leaves of an uncommitted frame (cut short, zero-filled, or whole
// but with a zero marker) is ignored on loading and overwritten by the next append.
inline constexpr std::array<std::uint8_t, 5> kJournalMagic = {'V', 'R', 'J', 'L', 0x01};
inline constexpr std::size_t kJournalHeaderBytes = 73;

inline constexpr std::size_t kFrameLengthBytes = 4;
inline constexpr std::size_t kFrameChecksumBytes = 64;
inline constexpr std::array<std::uint8_t, 8> kCommitMarker = {'V', 'C', 'O', 'M',
                                                              'M', 'I', 'T', 0x01};
inline constexpr std::size_t kFrameOverheadBytes =
    kFrameLengthBytes + kFrameChecksumBytes + kCommitMarker.size();

// Previous digest, tip and count: a frame without blocks.
inline constexpr std::size_t kPayloadHeaderBytes = 132;
inline constexpr std::size_t kTipOffset = 64;
inline constexpr std::size_t kCountOffset = 128;
inline constexpr std::uint32_t kMaxPayloadBytes = 67'108'864;
inline constexpr std::uint32_t kMaxFrameBlocks = 250'000;
inline constexpr std::uint32_t kMaxJournalBlockBytes = 4'000'000;
inline constexpr std::uint64_t kMaxJournalBytes = 1'073'741'824;

// The header a journal of `network` must start with; building it builds (and for mainnet
// checks) the genesis block.
Bytes journal_header(NetworkId network);

// Length, payload, checksum and commit marker.
Bytes encode_frame(ByteSpan payload);

}  // namespace vorn
