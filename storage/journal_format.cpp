/*
 * Builds the headers and frames of journal files and packs positions into one u64. The loader
 * compares headers byte for byte with the ones built here, so the order of the writes is the file
 * format.
 */
#include "storage/journal_format.hpp"

#include "core/byte_writer.hpp"
#include "core/digest.hpp"
#include "core/genesis.hpp"

namespace vorn {

Bytes journal_header(NetworkId network) {
    ByteWriter writer(kJournalHeaderBytes);
    writer.put_bytes(kJournalMagic);
    writer.put_u32(network);
    writer.put_bytes(genesis_id(network));
    return std::move(writer).take();
}

Bytes continuation_header(NetworkId network, std::uint32_t sequence, std::uint64_t previous_size,
                          const Hash512& previous_digest) {
    ByteWriter writer(kContinuationHeaderBytes);
    writer.put_bytes(kContinuationMagic);
    writer.put_u32(network);
    writer.put_u32(sequence);
    writer.put_u64(previous_size);
    writer.put_bytes(previous_digest);
    return std::move(writer).take();
}

std::uint64_t pack_journal_position(JournalPosition position) {
    // File 2, offset 85 packs to (1 << 32) | 85 = 4294967381. An offset of 2^32 or more would
    // spill into the file number.
    return (std::uint64_t(position.file - 1) << 32) | position.offset;
}

JournalPosition unpack_journal_position(std::uint64_t packed) {
    return JournalPosition{std::uint32_t(packed >> 32) + 1, packed & 0xffff'ffffu};
}

Bytes encode_frame(ByteSpan payload) {
    ByteWriter writer(kFrameOverheadBytes + payload.size());
    writer.put_u32(std::uint32_t(payload.size()));
    writer.put_bytes(payload);
    // Covers the payload alone, and becomes the digest the next frame must name. A 132-byte
    // payload makes a 208-byte frame.
    writer.put_bytes(sha3_512(payload));
    writer.put_bytes(kCommitMarker);
    return std::move(writer).take();
}

}  // namespace vorn
