#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/bytes.hpp"
#include "core/errors.hpp"

namespace vorn {

// Cursor over untrusted bytes. Every read either consumes exactly what it names or throws
// "truncated input" without moving; lengths are checked before anything is copied, so a
// hostile length prefix never causes an allocation.
class ByteReader {
public:
    explicit ByteReader(ByteSpan input) : rest_(input) {}

    std::uint32_t u32();
    std::uint64_t u64();

    template <std::size_t N>
    std::array<std::uint8_t, N> fixed() {
        ByteSpan field = take(N);
        std::array<std::uint8_t, N> out;
        std::copy(field.begin(), field.end(), out.begin());
        return out;
    }

    // The next `count` bytes, borrowed from the input.
    ByteSpan bytes(std::size_t count) { return take(count); }

    // A uint32 length (at most 4,000,000, else "blob limit") followed by that many bytes;
    // the view borrows from the input.
    ByteSpan blob_view();
    Bytes blob() {
        ByteSpan view = blob_view();
        return Bytes(view.begin(), view.end());
    }

    std::size_t remaining() const { return rest_.size(); }
    // After the last field the cursor must stand at the end: "trailing data".
    void expect_end() const;

private:
    ByteSpan take(std::size_t count);

    ByteSpan rest_;
};

}  // namespace vorn
