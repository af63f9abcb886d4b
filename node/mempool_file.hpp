#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/transaction.hpp"

namespace vorn {

// The mempool file beside the chain, rewritten atomically after every change:
//
//   "VRMP" | version 1 | network (u32) | genesis block id (64) | count n (u32, <= 64) |
//   n records of length (u32) and the signed transaction encoding |
//   SHA3-512 of every byte before it (64)
//
// Bound to its chain by the genesis id. Smallest file 141 bytes, largest 4,001,024.
inline constexpr std::size_t kMempoolFileMinBytes = 141;
inline constexpr std::size_t kMempoolFileMaxBytes = 4'001'024;
inline constexpr std::size_t kMaxMempoolTransactions = 64;
inline constexpr std::size_t kMaxMempoolBytes = 4'000'000;

Bytes encode_mempool_file(NetworkId network, const std::vector<Transaction>& transactions);
std::vector<Transaction> decode_mempool_file(NetworkId network, ByteSpan bytes);
std::vector<Transaction> load_mempool_file(std::string_view path, NetworkId network);

// The chain path followed by ".mempool".
std::string mempool_file_path(std::string_view chain_path);

}  // namespace vorn
