#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorn {

// The wallet file, exactly 85 bytes, written once and never rewritten:
//
//   offset  size  content
//        0     4  magic "VWLT"
//        4     1  format version 1
//        5     4  network id, uint32 little-endian
//        9    16  scrypt salt
//       25    12  AES-256-GCM nonce
//       37    32  AES-256-GCM ciphertext of the 32-byte ML-DSA-65 seed
//       69    16  AES-256-GCM tag
//
// Bytes 0 to 36 are the additional authenticated data, so a changed header, salt or nonce
// fails the tag like a changed ciphertext does.
inline constexpr std::array<std::uint8_t, 4> kWalletMagic = {'V', 'W', 'L', 'T'};
inline constexpr std::uint8_t kWalletFormatVersion = 1;

inline constexpr std::size_t kWalletHeaderBytes = 9;
inline constexpr std::size_t kWalletSaltOffset = 9;
inline constexpr std::size_t kWalletSaltBytes = 16;
inline constexpr std::size_t kWalletNonceOffset = 25;
inline constexpr std::size_t kWalletNonceBytes = 12;
inline constexpr std::size_t kWalletCiphertextOffset = 37;
inline constexpr std::size_t kWalletCiphertextBytes = 32;
inline constexpr std::size_t kWalletTagOffset = 69;
inline constexpr std::size_t kWalletTagBytes = 16;
inline constexpr std::size_t kWalletFileBytes = 85;
inline constexpr std::size_t kWalletAuthenticatedBytes = kWalletCiphertextOffset;
static_assert(kWalletTagOffset + kWalletTagBytes == kWalletFileBytes);

// scrypt: 128 * r * N = 128 MiB of memory per derivation, which is the point: guessing
// passwords costs an attacker as much. The limit leaves room for OpenSSL's own buffers.
inline constexpr std::uint64_t kScryptN = 131'072;
inline constexpr std::uint64_t kScryptR = 8;
inline constexpr std::uint64_t kScryptP = 1;
inline constexpr std::uint64_t kScryptMaxMemory = 268'435'456;
inline constexpr std::size_t kWalletKeyBytes = 32;

}  // namespace vorn
