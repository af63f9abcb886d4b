#include "storage/journal_writer.hpp"

#include "core/byte_writer.hpp"
#include "core/digest.hpp"
#include "core/errors.hpp"
#include "platform/files.hpp"
#include "storage/block_body.hpp"
#include "storage/journal_format.hpp"
#include "storage/private_file.hpp"

namespace vorn {

namespace {

// Where a block landed in the file, applied to the state only once the write succeeded.
struct StoredBlock {
    Hash512 id;
    std::uint64_t offset;
    std::uint32_t size;
    Hash512 checksum;
};

void record_write(ChainState& state, std::string_view path, const std::vector<StoredBlock>& stored,
                  const Hash512& payload_digest, std::uint64_t new_end) {
    for (const StoredBlock& block : stored) {
        BlockIndexEntry& entry = state.index.at(block.id);
        entry.body_offset = block.offset;
        entry.body_size = block.size;
        entry.body_checksum = block.checksum;
        if (entry.body) {
            entry.body.reset();
            state.used_body_bytes -= block.size;
        }
    }
    state.journal_cursor = JournalCursor{std::string(path),     payload_digest, state.tip,
                                         state.accepted.size(), new_end,        new_end};
    state.body_store_path = std::string(path);
    state.source_path.clear();
}

}  // namespace

void persist_journal(ChainState& state, std::string_view path) {
    const std::uint64_t total = state.accepted.size();
    const std::optional<JournalCursor>& cursor = state.journal_cursor;
    const bool append = cursor && cursor->path == path;

    Hash512 previous_digest;
    std::uint64_t first_block;
    std::uint64_t base;
    if (append) {
        require(total >= cursor->block_count, "journal cursor blocks");
        if (total == cursor->block_count && cursor->tip == state.tip &&
            cursor->offset == cursor->file_size)
            return;
        previous_digest = cursor->digest;
        first_block = cursor->block_count;
        base = cursor->offset;
    } else {
        require(!platform::entry_exists(platform::native_path(path)) || path == state.source_path,
                "refusing to replace an unrelated existing journal");
        previous_digest = sha3_512(journal_header(state.network));
        first_block = 0;
        base = kJournalHeaderBytes;
    }

    require(total - first_block <= kMaxFrameBlocks, "journal batch block count");
    ByteWriter payload(kMaxPayloadBytes);
    payload.put_bytes(previous_digest);
    payload.put_bytes(state.tip);
    payload.put_u32(std::uint32_t(total - first_block));

    std::vector<StoredBlock> stored;
    stored.reserve(total - first_block);
    for (std::uint64_t j = first_block; j < total; ++j) {
        const Hash512& id = state.accepted[j];
        Bytes encoded = encode_block(read_block_body(state, id));
        require(payload.size() + 4 + encoded.size() <= kMaxPayloadBytes, "journal frame limit");
        payload.put_u32(std::uint32_t(encoded.size()));
        stored.push_back(StoredBlock{id, base + kFrameLengthBytes + payload.size(),
                                     std::uint32_t(encoded.size()), sha3_512(encoded)});
        payload.put_bytes(encoded);
    }
    Bytes payload_bytes = std::move(payload).take();
    Bytes frame = encode_frame(payload_bytes);
    const std::uint64_t new_end = base + frame.size();
    require(new_end <= kMaxJournalBytes, "journal file limit");

    if (append) {
        append_journal_frame(path, frame, cursor->file_size, cursor->offset);
    } else {
        Bytes file = journal_header(state.network);
        file.insert(file.end(), frame.begin(), frame.end());
        replace_file_atomically(path, file);
    }
    record_write(state, path, stored, sha3_512(payload_bytes), new_end);
}

void append_journal_frame(std::string_view path, ByteSpan frame, std::uint64_t expected_size,
                          std::uint64_t offset) {
    require(expected_size >= offset, "journal cursor range");
    platform::File file = platform::open_for_update(platform::native_path(path));
    require(file.is_open(), "journal append open");
    std::optional<std::uint64_t> size = file.size();
    // Another writer, or an earlier append that failed half-way, changed the file.
    require(size && *size == expected_size, "journal changed since load");
    require(file.truncate(offset) && file.write_at(offset, frame) && file.flush_to_device(),
            "journal append/flush failed; restart to recover");
}

}  // namespace vorn
