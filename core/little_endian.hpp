#pragma once

// Little-endian loads and stores of whole words, as Keccak lanes and our encodings store them: one
// unaligned load where the host is little-endian (every platform we ship), a byte swap
// elsewhere. Assembling the word a byte at a time costs a shift and an or per byte, which
// showed in every hot hashing loop.

#include <bit>
#include <cstdint>
#include <cstring>

namespace vorn {

inline std::uint64_t load_le64(const std::uint8_t* bytes) {
    std::uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
    return value;
}

// For comparing byte strings a word at a time: big-endian words order as their bytes do.
inline std::uint64_t load_be64(const std::uint8_t* bytes) {
    std::uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
    return value;
}

inline std::uint32_t load_le32(const std::uint8_t* bytes) {
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
    return value;
}

inline void store_le64(std::uint8_t* bytes, std::uint64_t value) {
    if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
    std::memcpy(bytes, &value, sizeof value);
}

}  // namespace vorn
