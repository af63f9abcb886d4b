#include "storage/journal_writer.hpp"

#include <algorithm>
#include <functional>

#include "core/bignum.hpp"
#include "core/byte_writer.hpp"
#include "core/digest.hpp"
#include "core/errors.hpp"
#include "core/genesis.hpp"
#include "core/hash_lanes.hpp"
#include "platform/files.hpp"
#include "storage/block_body.hpp"
#include "storage/journal_files.hpp"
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

// One frame of a write: which blocks of `accepted` it holds and the tip it records.
struct FramePlan {
    std::uint64_t first;
    std::uint64_t count;
    Hash512 tip;
    std::uint64_t frame_bytes;
};

std::uint64_t encoded_size(const ChainState& state, const Hash512& id) {
    const BlockIndexEntry& entry = state.entry(id);
    return entry.body ? encode_block(read_block_body(state, id)).size() : entry.body_size;
}

// The tip that replaying `ids` on a chain whose tip is `tip` reaches: acceptance moves it
// only to a block with strictly more work.
Hash512 tip_after(const ChainState& state, Hash512 tip, std::span<const Hash512> ids) {
    for (const Hash512& id : ids) {
        if (numerically_greater(state.entry(id).work_sum, state.entry(tip).work_sum)) tip = id;
    }
    return tip;
}

// Every frame but the last records the tip that loading its blocks yields, so that a
// journal cut after any of them loads; the last one records the state's own tip.
std::vector<FramePlan> plan_write(const ChainState& state, std::uint64_t first_block,
                                  const Hash512& start_tip, std::uint64_t max_payload_bytes) {
    // Blocks the journal does not have yet, which the store cannot have either: memory
    // holds their ids.
    const std::vector<Hash512> held = state.accepted.held_from(first_block);
    std::span<const Hash512> ids(held);
    std::vector<std::uint64_t> sizes;
    sizes.reserve(ids.size());
    for (const Hash512& id : ids) sizes.push_back(encoded_size(state, id));

    std::vector<FramePlan> frames;
    std::size_t next = 0;
    Hash512 tip = start_tip;
    for (std::size_t count : plan_frames(sizes, max_payload_bytes)) {
        tip = tip_after(state, tip, ids.subspan(next, count));
        std::uint64_t bytes = kFrameOverheadBytes + kPayloadHeaderBytes;
        for (std::size_t k = next; k < next + count; ++k) bytes += kFrameLengthBytes + sizes[k];
        frames.push_back(FramePlan{first_block + next, count, tip, bytes});
        next += count;
    }
    frames.back().tip = state.tip;
    return frames;
}

// The frame's bytes; the location of each block it holds is added to `stored`.
Bytes build_frame(const ChainState& state, const FramePlan& plan, const Hash512& previous_digest,
                  std::uint64_t frame_offset, std::vector<StoredBlock>& stored) {
    ByteWriter payload(kMaxPayloadBytes);
    payload.put_bytes(previous_digest);
    payload.put_bytes(plan.tip);
    payload.put_u32(std::uint32_t(plan.count));
    // Blocks whose checksum is not known yet, by where they lie in the payload.
    std::vector<std::size_t> unknown;
    for (std::uint64_t j = plan.first; j < plan.first + plan.count; ++j) {
        const Hash512 id = state.accepted[j];
        Bytes encoded = encode_block(read_block_body(state, id));
        require(payload.size() + 4 + encoded.size() <= kMaxPayloadBytes, "journal frame limit");
        payload.put_u32(std::uint32_t(encoded.size()));
        const Hash512& known = state.entry(id).body_checksum;
        if (known == Hash512{}) unknown.push_back(stored.size());
        stored.push_back(StoredBlock{id, frame_offset + kFrameLengthBytes + payload.size(),
                                     std::uint32_t(encoded.size()), known});
        payload.put_bytes(encoded);
    }
    const Bytes bytes = std::move(payload).take();
    // The blocks' checksums go through the Keccak lanes together. The frame's own is one
    // message as long as all of them: a lane would carry it alone most of the way, slower
    // than the one-lane code.
    std::vector<Sha3Job> jobs;
    const std::uint64_t payload_offset = frame_offset + kFrameLengthBytes;
    for (std::size_t k : unknown) {
        StoredBlock& block = stored[k];
        jobs.push_back(Sha3Job{ByteSpan(bytes).subspan(block.offset - payload_offset, block.size),
                               block.checksum});
    }
    sha3_lanes(jobs);
    return encode_frame(bytes);
}

// The running digest after a frame: the checksum it carries.
Hash512 frame_checksum(ByteSpan frame) {
    Hash512 checksum;
    ByteSpan stored =
        frame.subspan(frame.size() - kCommitMarker.size() - checksum.size(), checksum.size());
    std::copy(stored.begin(), stored.end(), checksum.begin());
    return checksum;
}

void record_write(ChainState& state, std::string_view path, const std::vector<StoredBlock>& stored,
                  const Hash512& payload_digest, std::uint64_t new_end) {
    for (const StoredBlock& block : stored) {
        BlockIndexEntry& entry = state.index.held_entry(block.id);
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

// A write in progress: the frames to write and where the next one goes. Frames are built
// one at a time, so memory holds at most one frame's payload.
struct ChainWrite {
    ChainState& state;
    std::string_view path;
    const JournalWriteLimits& limits;
    std::vector<FramePlan> frames;
    std::size_t next = 0;
    // Where the next frame starts, the running digest there, and how long that file is.
    JournalPosition at;
    Hash512 digest{};
    std::uint64_t file_size = 0;
    std::vector<StoredBlock> stored;

    bool fits(const FramePlan& frame) const {
        return at.offset + frame.frame_bytes <= limits.max_file_bytes;
    }
    Bytes build_next() {
        Bytes frame = build_frame(state, frames[next], digest, pack_journal_position(at), stored);
        digest = frame_checksum(frame);
        at.offset += frame.size();
        ++next;
        return frame;
    }
};

// A complete new chain may be written only where nothing exists yet, or over the snapshot
// the state was loaded from; continuation files beside such a snapshot belong to no chain
// and go first, so that none is ever read after the new files.
void require_replaceable(const ChainState& state, std::string_view path) {
    const bool exists = platform::entry_exists(platform::native_path(path));
    require(!exists || path == state.source_path,
            "refusing to replace an unrelated existing journal");
    const std::uint32_t files = journal_file_count(path);
    require(files == 1 || exists, "refusing to replace an unrelated existing journal");
    for (std::uint32_t sequence = files; sequence > 1; --sequence) {
        require(platform::remove_file(platform::native_path(journal_file_path(path, sequence))),
                "journal continuation removal");
    }
}

// Writes the frames from the next one on into file `sequence`, behind `header`, and into
// continuations of it as each fills up. Each file goes through a temporary file and the
// later files are put in place before the earlier ones, CHAIN last: a crash leaves the old
// chain file as it was, beside continuations that a later write replaces.
void write_new_files(ChainWrite& write, std::uint32_t sequence, const Bytes& header) {
    replace_file_atomically_with(
        journal_file_path(write.path, sequence), [&](NewPrivateFile& file) {
            file.append(header);
            write.at = JournalPosition{sequence, header.size()};
            write.digest = sha3_512(header);
            while (write.next < write.frames.size() && write.fits(write.frames[write.next])) {
                file.append(write.build_next());
            }
            if (write.next < write.frames.size()) {
                write_new_files(write, sequence + 1,
                                continuation_header(write.state.network, sequence + 1,
                                                    write.at.offset, write.digest));
            }
        });
}

// Cuts the file the chain has filled back to its last committed frame and puts the
// continuation after it in place, header only, before any frame goes into it: every file but
// the last then ends exactly where its committed frames do.
void start_continuation(ChainWrite& write) {
    const std::string filled = journal_file_path(write.path, write.at.file);
    platform::File file = platform::open_for_update(platform::native_path(filled));
    require(file.is_open(), "journal append open");
    std::optional<std::uint64_t> size = file.size();
    require(size && *size == write.file_size, "journal changed since load");
    require(file.truncate(write.at.offset) && file.flush_to_device(),
            "journal append/flush failed; restart to recover");

    const std::uint32_t sequence = write.at.file + 1;
    const std::string next = journal_file_path(write.path, sequence);
    require(!platform::entry_exists(platform::native_path(next)), "journal changed since load");
    const Bytes header =
        continuation_header(write.state.network, sequence, write.at.offset, write.digest);
    replace_file_atomically(next, header);
    write.at = JournalPosition{sequence, header.size()};
    write.digest = sha3_512(header);
    write.file_size = header.size();
}

void append_frames(ChainWrite& write) {
    while (write.next < write.frames.size()) {
        if (!write.fits(write.frames[write.next])) start_continuation(write);
        const std::uint64_t offset = write.at.offset;
        const Bytes frame = write.build_next();
        append_journal_frame(journal_file_path(write.path, write.at.file), frame, write.file_size,
                             offset);
        write.file_size = write.at.offset;
    }
}

}  // namespace

std::vector<std::size_t> plan_frames(std::span<const std::uint64_t> block_sizes,
                                     std::uint64_t max_payload_bytes) {
    std::vector<std::size_t> counts{0};
    std::uint64_t payload = kPayloadHeaderBytes;
    for (std::uint64_t size : block_sizes) {
        const std::uint64_t record = kFrameLengthBytes + size;
        require(kPayloadHeaderBytes + record <= max_payload_bytes, "journal frame limit");
        if (payload + record > max_payload_bytes) {
            counts.push_back(0);
            payload = kPayloadHeaderBytes;
        }
        ++counts.back();
        payload += record;
    }
    return counts;
}

void persist_journal(ChainState& state, std::string_view path) {
    persist_journal(state, path, JournalWriteLimits{});
}

void persist_journal(ChainState& state, std::string_view path, std::uint64_t max_payload_bytes) {
    persist_journal(state, path, JournalWriteLimits{max_payload_bytes, kMaxJournalBytes});
}

void persist_journal(ChainState& state, std::string_view path, const JournalWriteLimits& limits) {
    require(limits.max_file_bytes <= kMaxJournalBytes, "journal file limit");
    const std::uint64_t total = state.accepted.size();
    const std::optional<JournalCursor>& cursor = state.journal_cursor;
    const bool append = cursor && cursor->path == path;

    ChainWrite write{state, path, limits};
    Hash512 start_tip;
    std::uint64_t first_block;
    if (append) {
        require(total >= cursor->block_count, "journal cursor blocks");
        if (total == cursor->block_count && cursor->tip == state.tip &&
            cursor->offset == cursor->file_size)
            return;
        write.digest = cursor->digest;
        write.at = unpack_journal_position(cursor->offset);
        write.file_size = unpack_journal_position(cursor->file_size).offset;
        start_tip = cursor->tip;
        first_block = cursor->block_count;
    } else {
        require_replaceable(state, path);
        start_tip = genesis_id(state.network);
        first_block = 0;
    }

    require(total - first_block <= kMaxFrameBlocks, "journal batch block count");
    // Every frame fits a fresh continuation file, so no frame is ever too large to place.
    require(limits.max_file_bytes > kContinuationHeaderBytes + kFrameOverheadBytes,
            "journal file limit");
    const std::uint64_t room =
        limits.max_file_bytes - kContinuationHeaderBytes - kFrameOverheadBytes;
    write.frames = plan_write(state, first_block, start_tip,
                              std::min<std::uint64_t>(limits.max_payload_bytes, room));
    write.stored.reserve(total - first_block);
    if (append) {
        append_frames(write);
    } else {
        write_new_files(write, 1, journal_header(state.network));
    }
    record_write(state, path, write.stored, write.digest, pack_journal_position(write.at));
}

void append_journal_frame(std::string_view path, ByteSpan frame, std::uint64_t expected_size,
                          std::uint64_t offset) {
    require(expected_size >= offset, "journal cursor range");
    platform::File file = platform::open_for_update(platform::native_path(path));
    require(file.is_open(), "journal append open");
    std::optional<std::uint64_t> size = file.size();
    // Another writer, or an earlier append that failed half-way, changed the file.
    require(size && *size == expected_size, "journal changed since load");

    // The marker goes to the device only after everything it vouches for: a crash in
    // between leaves a frame without its marker, which the loader treats as cut short.
    ByteSpan body = frame.first(frame.size() - kCommitMarker.size());
    ByteSpan marker = frame.last(kCommitMarker.size());
    require(file.truncate(offset) && file.write_at(offset, body) && file.flush_to_device() &&
                file.write_at(offset + body.size(), marker) && file.flush_to_device(),
            "journal append/flush failed; restart to recover");
}

}  // namespace vorn
