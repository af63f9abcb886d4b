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

// A chain outgrows one file: when the next frame would take a file past its limit, the
// frames go on in a continuation beside it, CHAIN.2, then CHAIN.3 and so on, each of the
// same frame format behind its own 85-byte header:
//
//   header  "VRJC" | version 0x01 | network (u32) | sequence number (u32, 2 for CHAIN.2) |
//           size of the previous file (u64) | running digest at the previous file's end (64)
//
// The first frame of a continuation chains to the digest of this header, as the first frame
// of CHAIN chains to CHAIN's, so the running digest runs through every file: a file from
// another chain, or an earlier file altered, cut or grown, breaks it. A file is continued
// only once it ends exactly at its last committed frame, and only the last file of a chain
// may have anything after that.
inline constexpr std::array<std::uint8_t, 5> kContinuationMagic = {'V', 'R', 'J', 'C', 0x01};
inline constexpr std::size_t kContinuationHeaderBytes = 85;
inline constexpr std::size_t kContinuationSizeOffset = 13;
inline constexpr std::size_t kContinuationDigestOffset = 21;

// Where a byte of a chain lies: a file's sequence number (1 for CHAIN itself) and the
// offset in that file. The two travel as one u64, the sequence number less one in the high
// 32 bits, so that positions in CHAIN read as plain offsets (a file never reaches 4 GiB)
// and positions across files sort in chain order.
struct JournalPosition {
    std::uint32_t file = 1;
    std::uint64_t offset = 0;

    bool operator==(const JournalPosition&) const = default;
};
std::uint64_t pack_journal_position(JournalPosition position);
JournalPosition unpack_journal_position(std::uint64_t packed);

// The header a journal of `network` must start with; building it builds (and for mainnet
// checks) the genesis block.
Bytes journal_header(NetworkId network);

// The header of continuation `sequence` (2 or more) of a chain of `network` whose previous
// file has `previous_size` bytes and ends at the running digest `previous_digest`.
Bytes continuation_header(NetworkId network, std::uint32_t sequence, std::uint64_t previous_size,
                          const Hash512& previous_digest);

// Length, payload, checksum and commit marker.
Bytes encode_frame(ByteSpan payload);

}  // namespace vorn
