#pragma once

#include "core/bytes.hpp"
#include "net/frame_format.hpp"
#include "node/node.hpp"

namespace vorn {

// Blocks request: count n (u32, 1..65), then n block ids. Reply: count k (u32, at most
// 32), then k records of length (u32) and block encoding, ascending from the block after
// the first locator id on the active chain, within one frame's payload.
inline constexpr std::uint32_t kMaxBatchBlocks = 32;
inline constexpr std::size_t kMaxBatchBytes = net::frame_format::kMaxPayloadBytes;

// Answers a blocks request with the batch that follows the best locator id the active
// chain knows ("no common genesis" when it knows none).
Bytes serve_blocks(Node& node, ByteSpan request);

}  // namespace vorn
