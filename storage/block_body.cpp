/*
 * Fetches a block by id, from memory when the index entry holds its body, otherwise from the
 * journal file at the entry's packed position. The stored bytes must match the entry's checksum
 * before they are decoded, and the decoded header must hash to the requested id.
 */
#include "storage/block_body.hpp"

#include "core/digest.hpp"
#include "core/errors.hpp"
#include "platform/files.hpp"
#include "storage/journal_files.hpp"
#include "storage/journal_format.hpp"

namespace vorn {

Block read_block_body(const ChainState& state, const Hash512& id) {
    const BlockIndexEntry& entry = state.entry(id);
    if (entry.body) return Block{entry.header, *entry.body};

    const JournalPosition at = unpack_journal_position(entry.body_offset);
    const std::string path = journal_file_path(state.body_store_path, at.file);
    platform::File file = platform::open_for_reading(platform::native_path(path));
    // A later file that cannot be opened is reported by path; the first gets the general error.
    if (!file.is_open() && at.file > 1) throw MissingJournalFile(path);
    require(file.is_open(), "block body store open");
    Bytes encoded(entry.body_size);
    require(file.read_at(at.offset, encoded), "block body store read");
    require(sha3_512(encoded) == entry.body_checksum, "block body store checksum");
    Block block = decode_block(encoded);
    require(block_id(block.header) == id, "block body store identity");
    return block;
}

}  // namespace vorn
