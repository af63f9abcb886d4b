/*
 * Cuts fields off the front of a byte span, each multi-byte read passing through take, which
 * checks the length before it moves the cursor.
 */
#include "core/byte_reader.hpp"

#include "core/encoding_limits.hpp"
#include "core/little_endian.hpp"

namespace vorn {

ByteSpan ByteReader::take(std::size_t count) {
    require(count <= rest_.size(), "truncated input");
    ByteSpan field = rest_.first(count);
    rest_ = rest_.subspan(count);
    return field;
}

std::uint32_t ByteReader::u32() {
    return load_le32(take(4).data());
}

std::uint64_t ByteReader::u64() {
    return load_le64(take(8).data());
}

ByteSpan ByteReader::blob_view() {
    // Reads go through a copy, so a bad length or a short body leaves this cursor before the
    // length prefix.
    ByteReader probe = *this;
    std::uint32_t length = probe.u32();
    require(length <= kMaxBlobBytes, "blob limit");
    ByteSpan bytes = probe.take(length);
    *this = probe;
    return bytes;
}

void ByteReader::expect_end() const {
    require(rest_.empty(), "trailing data");
}

}  // namespace vorn
