#include "storage/block_body.hpp"

#include "core/digest.hpp"
#include "core/errors.hpp"
#include "platform/files.hpp"

namespace vorn {

Block read_block_body(const ChainState& state, const Hash512& id) {
    const BlockIndexEntry& entry = state.entry(id);
    if (entry.body) return Block{entry.header, *entry.body};

    platform::File file = platform::open_for_reading(platform::native_path(state.body_store_path));
    require(file.is_open(), "block body store open");
    Bytes encoded(entry.body_size);
    require(file.read_at(entry.body_offset, encoded), "block body store read");
    require(sha3_512(encoded) == entry.body_checksum, "block body store checksum");
    Block block = decode_block(encoded);
    require(block_id(block.header) == id, "block body store identity");
    return block;
}

}  // namespace vorn
