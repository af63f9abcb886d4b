#pragma once

#include <cstdint>

#include "core/bytes.hpp"

namespace vorn {

// Append-only builder for every consensus encoding. It never holds more than its limit:
// a put that would pass the limit throws "encoding byte limit" and appends nothing, and a
// writer that threw is discarded with its partial content.
class ByteWriter {
public:
    explicit ByteWriter(std::uint64_t limit) : limit_(limit) {}

    void put_u32(std::uint32_t value);
    void put_u64(std::uint64_t value);
    void put_bytes(ByteSpan bytes);
    // uint32 length then the bytes; at most 4,000,000 bytes ("blob too large").
    void put_blob(ByteSpan bytes);

    std::size_t size() const { return bytes_.size(); }
    Bytes take() && { return std::move(bytes_); }

private:
    void reserve_room(std::uint64_t count) const;

    Bytes bytes_;
    std::uint64_t limit_;
};

}  // namespace vorn
