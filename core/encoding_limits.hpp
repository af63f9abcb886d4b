#pragma once

#include <cstddef>

namespace vorn {

// One bound for every byte string, transaction encoding and block encoding: a block must
// fit in a single wire frame and a single journal frame.
inline constexpr std::size_t kMaxBlobBytes = 4'000'000;
inline constexpr std::size_t kMaxEncodingBytes = 4'000'000;

inline constexpr std::size_t kMaxTransactionInputs = 10'000;
inline constexpr std::size_t kMaxTransactionOutputs = 10'000;
inline constexpr std::size_t kMaxBlockTransactions = 10'000;

// The tagged preimages are the encoding plus their tag and fixed fields.
inline constexpr std::size_t kTxidPreimageLimit = 4'000'032;
inline constexpr std::size_t kSignatureMessageLimit = 4'000'128;

}  // namespace vorn
