/*
 * Appends a SHA3-512 to a buffer and checks it again on reading, both sides hashing only what
 * precedes the last 64 bytes.
 */
#include "storage/checksummed_file.hpp"

#include <algorithm>
#include <cassert>

#include "core/digest.hpp"

namespace vorn {

void append_file_checksum(Bytes& content) {
    const Hash512 checksum = sha3_512(content);
    content.insert(content.end(), checksum.begin(), checksum.end());
}

std::optional<ByteSpan> checksummed_content(ByteSpan file) {
    // Callers must ensure this length, since the subtraction below would wrap.
    assert(file.size() >= kFileChecksumBytes);
    const ByteSpan content = file.first(file.size() - kFileChecksumBytes);
    const Hash512 checksum = sha3_512(content);
    if (!std::equal(checksum.begin(), checksum.end(), file.last(kFileChecksumBytes).begin())) {
        return std::nullopt;
    }
    return content;
}

}  // namespace vorn
