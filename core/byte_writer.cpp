/*
 * Appends integers and byte runs to one buffer, asking reserve_room before each append so that a
 * refused put leaves the buffer as it was.
 */
#include "core/byte_writer.hpp"

#include "core/encoding_limits.hpp"
#include "core/errors.hpp"

namespace vorn {

void ByteWriter::reserve_room(std::uint64_t count) const {
    // Subtracting avoids a sum that could wrap for a huge count; the buffer never exceeds limit_,
    // so the difference cannot wrap either.
    require(count <= limit_ - bytes_.size(), "encoding byte limit");
}

void ByteWriter::put_u32(std::uint32_t value) {
    reserve_room(4);
    // Lowest byte first: 0x01020304 is appended as 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(std::uint8_t(value >> shift));
}

void ByteWriter::put_u64(std::uint64_t value) {
    reserve_room(8);
    for (int shift = 0; shift < 64; shift += 8) bytes_.push_back(std::uint8_t(value >> shift));
}

void ByteWriter::put_bytes(ByteSpan bytes) {
    reserve_room(bytes.size());
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

void ByteWriter::put_blob(ByteSpan bytes) {
    require(bytes.size() <= kMaxBlobBytes, "blob too large");
    // The length and the bytes go in together or not at all.
    reserve_room(4 + std::uint64_t(bytes.size()));
    put_u32(std::uint32_t(bytes.size()));
    put_bytes(bytes);
}

}  // namespace vorn
