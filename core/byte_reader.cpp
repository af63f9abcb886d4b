#include "core/byte_reader.hpp"

#include "core/encoding_limits.hpp"

namespace vorn {

ByteSpan ByteReader::take(std::size_t count) {
    require(count <= rest_.size(), "truncated input");
    ByteSpan field = rest_.first(count);
    rest_ = rest_.subspan(count);
    return field;
}

std::uint32_t ByteReader::u32() {
    ByteSpan field = take(4);
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | field[i];
    return value;
}

std::uint64_t ByteReader::u64() {
    ByteSpan field = take(8);
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | field[i];
    return value;
}

ByteSpan ByteReader::blob_view() {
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
