/*
 * Converts headers to and from their fixed-size encoding and hashes them into block ids. Encoding
 * and hashing share write_header, so the bytes stored and the bytes hashed cannot drift apart, and
 * read_header has to mirror its field order exactly. The proof-of-work check builds on block_id
 * and judges the header's own target before it hashes anything.
 */
#include "core/header.hpp"

#include <algorithm>

#include "core/byte_writer.hpp"
#include "core/digest.hpp"
#include "core/encoding_limits.hpp"

namespace vorn {

namespace {
void write_header(ByteWriter& writer, const Header& header) {
    writer.put_u32(header.version);
    writer.put_u32(header.network);
    writer.put_u64(header.height);
    writer.put_bytes(header.prev);
    writer.put_bytes(header.merkle_root);
    writer.put_bytes(header.target);
    writer.put_u64(header.timestamp);
    writer.put_u64(header.nonce);
}
}  // namespace

Bytes encode_header(const Header& header) {
    ByteWriter writer(kMaxEncodingBytes);
    write_header(writer, header);
    return std::move(writer).take();
}

Header read_header(ByteReader& reader) {
    Header header;
    header.version = reader.u32();
    header.network = reader.u32();
    require(is_known_network(header.network), "unknown network");
    header.height = reader.u64();
    header.prev = reader.fixed<64>();
    header.merkle_root = reader.fixed<64>();
    header.target = reader.fixed<64>();
    header.timestamp = reader.u64();
    header.nonce = reader.u64();
    return header;
}

Hash512 block_id(const Header& header) {
    ByteWriter writer(kMaxEncodingBytes);
    // The tag is part of the hashed bytes only; hashing encode_header's output alone gives a
    // different digest.
    writer.put_bytes(as_bytes(kPowTag));
    write_header(writer, header);
    return sha3_512(std::move(writer).take());
}

bool check_proof_of_work(const Header& header) {
    // Comes first so that pow_limit below is asked only about known networks.
    if (!is_known_network(header.network)) return false;
    if (std::all_of(header.target.begin(), header.target.end(), [](auto b) { return b == 0; }))
        return false;
    // Byte-wise comparison is numeric comparison for equal-length big-endian values, and
    // keeps big-number arithmetic out of the mining inner loop.
    if (header.target > pow_limit(header.network)) return false;
    // The digest is the costly step, so it runs only once the target has passed the cheap tests.
    return meets_target(block_id(header), header.target);
}

}  // namespace vorn
