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

Bytes encode_frame(ByteSpan payload) {
    ByteWriter writer(kFrameOverheadBytes + payload.size());
    writer.put_u32(std::uint32_t(payload.size()));
    writer.put_bytes(payload);
    writer.put_bytes(sha3_512(payload));
    writer.put_bytes(kCommitMarker);
    return std::move(writer).take();
}

}  // namespace vorn
