#pragma once

#include <cstddef>
#include <optional>

#include "core/bytes.hpp"

namespace vorn {

// The snapshot, the peer store and the mempool file each end with the SHA3-512 of all that
// comes before it, so a torn or altered file is told from a valid one before a byte of its
// content is trusted.
inline constexpr std::size_t kFileChecksumBytes = 64;

// Appends the checksum of everything `content` holds.
void append_file_checksum(Bytes& content);

// The content before the checksum, when `file` (at least kFileChecksumBytes long) ends with
// the checksum of it; nothing otherwise. Each file reports a mismatch in its own words.
std::optional<ByteSpan> checksummed_content(ByteSpan file);

}  // namespace vorn
