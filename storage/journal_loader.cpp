#include "storage/journal_loader.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "core/block_replay.hpp"
#include "core/byte_reader.hpp"
#include "core/digest.hpp"
#include "core/errors.hpp"
#include "platform/files.hpp"
#include "storage/journal_files.hpp"
#include "storage/journal_format.hpp"
#include "storage/piecewise_read.hpp"

namespace vorn {

namespace {

// Reads one part of the file; every failure of a read is the same to the loader.
void read_part(const platform::File& file, std::uint64_t offset, std::span<std::uint8_t> out) {
    require(file.read_at(offset, out), "journal read failure");
}

// The payload's blocks as they lie in it; a malformed rest is raised after the blocks
// before it, as reading the payload one block at a time would.
StoredBlocks slice_blocks(ByteSpan payload) {
    StoredBlocks blocks;
    try {
        ByteReader reader(payload.subspan(kCountOffset));
        std::uint32_t count = reader.u32();
        require(count <= kMaxFrameBlocks, "journal block count");
        blocks.encodings.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            require(reader.remaining() >= 4, "truncated journal payload");
            std::uint32_t length = reader.u32();
            require(length <= kMaxJournalBlockBytes, "journal block bytes");
            require(reader.remaining() >= length, "truncated journal payload");
            blocks.encodings.push_back(reader.bytes(length));
        }
        require(reader.remaining() == 0, "journal trailing payload");
    } catch (const Invalid&) {
        blocks.cut_short = std::current_exception();
    }
    return blocks;
}

// Accepts the payload's blocks and points their index entries at their bytes in the
// file, dropping the bodies from memory. `frame_offset` is where the frame starts; `check`,
// already started, proves the frame whole and in its place, beside the replay of its blocks.
void replay_blocks(ChainState& state, ByteSpan payload, std::uint64_t frame_offset,
                   SignatureChecker& signatures, const std::shared_ptr<SideTask>& check) {
    const StoredBlocks blocks = slice_blocks(payload);
    ReplayOptions options;
    options.checksums = true;
    options.record_check = check;
    options.accepted = [&](const ReplayedBlock& block) {
        const ByteSpan encoded = blocks.encodings[block.index];
        BlockIndexEntry& entry = state.index.held_entry(block.id);
        const std::uint64_t offset_in_payload = std::uint64_t(encoded.data() - payload.data());
        entry.body_offset = frame_offset + kFrameLengthBytes + offset_in_payload;
        entry.body_size = std::uint32_t(encoded.size());
        entry.body_checksum = block.checksum;
        entry.body.reset();
        state.used_body_bytes -= encoded.size();
    };
    replay_stored_blocks(state, blocks, signatures, options);
}

// Whether every byte from `offset` to the end of the file is zero: what a crash leaves when
// the file grew before the data that grew it reached the device.
bool zero_tail(const platform::File& file, std::uint64_t offset, std::uint64_t file_size) {
    Bytes chunk;
    while (offset < file_size) {
        chunk.resize(std::size_t(std::min<std::uint64_t>(file_size - offset, 1 << 20)));
        read_part(file, offset, chunk);
        if (std::any_of(chunk.begin(), chunk.end(), [](std::uint8_t b) { return b != 0; })) {
            return false;
        }
        offset += chunk.size();
    }
    return true;
}

Hash512 hash_at(ByteSpan bytes, std::size_t offset) {
    Hash512 out;
    std::copy_n(bytes.begin() + offset, out.size(), out.begin());
    return out;
}

// The open file `sequence` of the chain and its size. A continuation that is not there is
// missing; CHAIN itself keeps the message it always had.
platform::File open_journal_file(const std::string& path, std::uint32_t sequence,
                                 std::uint64_t& file_size) {
    platform::File file = platform::open_for_reading(platform::native_path(path));
    if (!file.is_open() && sequence > 1) throw MissingJournalFile(path);
    require(file.is_open(), "journal open");
    std::optional<std::uint64_t> size = file.size();
    require(size && *size <= kMaxJournalBytes, "journal file limit");
    if (sequence == 1) {
        require(*size >= kJournalHeaderBytes, "journal file limit");
    } else {
        require(*size >= kContinuationHeaderBytes, "journal continuation does not follow");
    }
    file_size = *size;
    return file;
}

// Checks the header file `sequence` starts with and returns the running digest after it.
// A continuation must name this chain's network, its own place and the exact end of the
// file before it.
Hash512 check_file_header(const platform::File& file, NetworkId network, std::uint32_t sequence,
                          std::uint64_t previous_size, const Hash512& previous_digest) {
    const Bytes expected =
        sequence == 1 ? journal_header(network)
                      : continuation_header(network, sequence, previous_size, previous_digest);
    Bytes header(expected.size());
    const bool read = file.read_at(0, header);
    if (sequence == 1) {
        require(read, "journal read failure");
        require(header == expected, "journal network/genesis header");
    } else {
        require(read && header == expected, "journal continuation does not follow");
    }
    return sha3_512(header);
}

// Replays the committed frames of one file from `position`, where the running digest is
// `digest`, to its end; returns where its committed frames end and leaves the running
// digest there in `digest`. `done` is how many bytes of the chain lie before this file.
std::uint64_t replay_frames(ChainState& state, const platform::File& file, std::uint32_t sequence,
                            std::uint64_t file_size, std::uint64_t position, Hash512& digest,
                            SignatureChecker& signatures, const LoadObserver& observer,
                            const LoadProgress& done) {
    while (file_size - position >= kFrameLengthBytes) {
        std::array<std::uint8_t, 4> length_bytes;
        read_part(file, position, length_bytes);
        std::uint32_t length = ByteReader(length_bytes).u32();
        if (length == 0 && zero_tail(file, position, file_size)) break;
        // Checked before completeness: even a cut-short last frame must carry a sane length.
        require(length >= kPayloadHeaderBytes && length <= kMaxPayloadBytes,
                "journal frame length");
        if (file_size - position < length + kFrameOverheadBytes) break;
        const bool last = file_size - position == length + kFrameOverheadBytes;

        std::uint64_t payload_at = position + kFrameLengthBytes;
        Hash512 checksum;
        std::array<std::uint8_t, kCommitMarker.size()> marker;
        read_part(file, payload_at + length, checksum);
        read_part(file, payload_at + length + checksum.size(), marker);

        // The marker is written and flushed after the rest of its frame; a last frame whose
        // marker never reached the device reads as zeros there and was never committed.
        if (last &&
            std::all_of(marker.begin(), marker.end(), [](std::uint8_t b) { return b == 0; })) {
            break;
        }
        require(marker == kCommitMarker, "journal commit marker");

        // Read over whole, so not cleared first: clearing up to 64 MiB a frame showed.
        const std::unique_ptr<std::uint8_t[]> payload_bytes(new std::uint8_t[length]);
        const std::span<std::uint8_t> payload(payload_bytes.get(), length);
        // The frame's checksum, one hash as long as the frame, starts on the pieces read
        // first while this thread reads the rest.
        PiecewiseRead pieces(file, payload_at, payload);
        std::shared_ptr<SideTask> check = signatures.start_beside([&] {
            Sha3_512 hash;
            for (std::size_t i = 0; i < pieces.pieces(); ++i) {
                require(pieces.ensure(i), "journal read failure");
                hash.update(pieces.piece(i));
            }
            require(hash.finish() == checksum, "journal committed checksum");
            require(hash_at(payload, 0) == digest, "journal digest chain");
        });
        try {
            require(pieces.ensure_all(), "journal read failure");
            replay_blocks(state, payload, pack_journal_position({sequence, position}), signatures,
                          check);
        } catch (...) {
            // The check reads the frame until it is done or given up.
            check->abandon();
            throw;
        }
        activate_tip(state, hash_at(payload, kTipOffset));

        digest = checksum;
        position += length + kFrameOverheadBytes;
        if (observer) {
            observer(LoadProgress{state.accepted.size(), done.done + position, done.total});
        }
    }
    return position;
}

// The sizes of files `first` to `last` of the chain together, for progress.
std::uint64_t bytes_of_files(std::string_view chain_path, std::uint32_t first, std::uint32_t last) {
    std::uint64_t total = 0;
    for (std::uint32_t sequence = first; sequence <= last; ++sequence) {
        platform::File file = platform::open_for_reading(
            platform::native_path(journal_file_path(chain_path, sequence)));
        total += file.is_open() ? file.size().value_or(0) : 0;
    }
    return total;
}

// Replays the chain at `chain_path` from `start` (offset 0: from the header of that file),
// where the running digest is `digest`, through its last file, and records where the state
// now stands in it. Only the last file may end in what a crashed append leaves; an earlier
// one must end exactly where its committed frames do. When the chain has several files, a
// failure names the file it lies in.
void follow_journal(ChainState& state, std::string_view chain_path, JournalPosition start,
                    Hash512 digest, SignatureChecker& signatures, const LoadObserver& observer) {
    const std::uint32_t files = std::max(journal_file_count(chain_path), start.file);
    LoadProgress done{0, 0, observer ? bytes_of_files(chain_path, start.file, files) : 0};
    std::uint64_t position = start.offset;
    std::uint64_t file_size = 0;
    std::uint64_t previous_size = 0;
    for (std::uint32_t sequence = start.file; sequence <= files; ++sequence) {
        const std::string path = journal_file_path(chain_path, sequence);
        try {
            platform::File file = open_journal_file(path, sequence, file_size);
            if (sequence > start.file) position = 0;
            if (position == 0) {
                digest = check_file_header(file, state.network, sequence, previous_size, digest);
                position = sequence == 1 ? kJournalHeaderBytes : kContinuationHeaderBytes;
            }
            require(position <= file_size, "journal changed since load");
            position = replay_frames(state, file, sequence, file_size, position, digest, signatures,
                                     observer, done);
            require(sequence == files || position == file_size, "journal file torn");
        } catch (const MissingJournalFile&) {
            throw;
        } catch (const Invalid& failure) {
            if (files > 1) fail_in_journal_file(failure.what(), path);
            throw;
        }
        previous_size = file_size;
        done.done += file_size;
    }

    state.body_store_path = std::string(chain_path);
    state.journal_cursor = JournalCursor{std::string(chain_path),
                                         digest,
                                         state.tip,
                                         state.accepted.size(),
                                         pack_journal_position({files, position}),
                                         pack_journal_position({files, file_size})};
}

}  // namespace

ChainState load_journal(std::string_view path, NetworkId network, SignatureChecker& signatures,
                        const LoadObserver& observer, const ChainLimits& limits) {
    ChainState state(network, limits);
    follow_journal(state, path, JournalPosition{1, 0}, Hash512{}, signatures, observer);
    return state;
}

void replay_journal_tail(ChainState& state, std::string_view path, SignatureChecker& signatures,
                         const LoadObserver& observer) {
    require(state.journal_cursor.has_value(), "journal cursor");
    const JournalCursor cursor = *state.journal_cursor;
    follow_journal(state, path, unpack_journal_position(cursor.offset), cursor.digest, signatures,
                   observer);
}

bool is_committed_frame_end(std::string_view path, NetworkId network, std::uint64_t offset,
                            const Hash512& digest) {
    const JournalPosition position = unpack_journal_position(offset);
    platform::File file =
        platform::open_for_reading(platform::native_path(journal_file_path(path, position.file)));
    std::optional<std::uint64_t> size = file.is_open() ? file.size() : std::nullopt;
    // What the header says of the file before is left to the digest, which chains to it.
    const Bytes expected = position.file == 1
                               ? journal_header(network)
                               : continuation_header(network, position.file, 0, Hash512{});
    const std::size_t fixed = position.file == 1 ? expected.size() : kContinuationSizeOffset;
    if (!size || position.offset > *size || position.offset < expected.size()) return false;
    Bytes header(expected.size());
    if (!file.read_at(0, header) ||
        !std::equal(expected.begin(), expected.begin() + fixed, header.begin())) {
        return false;
    }
    if (position.offset == expected.size()) return sha3_512(header) == digest;
    if (position.offset < expected.size() + kFrameOverheadBytes + kPayloadHeaderBytes) {
        return false;
    }
    Hash512 checksum;
    std::array<std::uint8_t, kCommitMarker.size()> marker;
    return file.read_at(position.offset - marker.size() - checksum.size(), checksum) &&
           file.read_at(position.offset - marker.size(), marker) && checksum == digest &&
           marker == kCommitMarker;
}

bool journal_files_linked(std::string_view path, NetworkId network, std::uint32_t last) {
    last = std::max(last, journal_file_count(path));
    Bytes previous_header = journal_header(network);
    std::uint64_t previous_size = 0;
    for (std::uint32_t sequence = 1; sequence <= last; ++sequence) {
        platform::File file =
            platform::open_for_reading(platform::native_path(journal_file_path(path, sequence)));
        std::optional<std::uint64_t> size = file.is_open() ? file.size() : std::nullopt;
        if (!size) return false;
        if (sequence > 1) {
            // The digest the file before ends with: its last frame's checksum, or its header's.
            Hash512 digest = sha3_512(previous_header);
            if (previous_size > previous_header.size()) {
                platform::File before = platform::open_for_reading(
                    platform::native_path(journal_file_path(path, sequence - 1)));
                if (!before.read_at(previous_size - kCommitMarker.size() - digest.size(), digest)) {
                    return false;
                }
            }
            Bytes header(kContinuationHeaderBytes);
            if (!file.read_at(0, header) ||
                header != continuation_header(network, sequence, previous_size, digest)) {
                return false;
            }
            previous_header = std::move(header);
        }
        previous_size = *size;
    }
    return true;
}

ChainState load_journal(std::string_view path, NetworkId network, const LoadObserver& observer) {
    SequentialSignatureChecker signatures;
    return load_journal(path, network, signatures, observer);
}

}  // namespace vorn
