/*
 * Converts the state store's keys and values between structs and bytes, and binds each stored
 * value to its key with a check. A value is written by its encode function and then passed to
 * seal_record; on the way back open_record strips the check first, and the matching decode
 * function gets only what is left. Outpoints and coins have one put and read pair each, reused in
 * keys, coin records and deltas, so their layout is fixed in one place. Nothing is kept between
 * calls, and each encoder and its decoder must name the fields in the same order.
 */
#include "storage/state_store_format.hpp"

#include <algorithm>

#include "core/byte_reader.hpp"
#include "core/byte_writer.hpp"
#include "core/digest.hpp"
#include "core/errors.hpp"
#include "core/header.hpp"

namespace vorn {

namespace {

constexpr std::size_t kRecordCheckBytes = 16;
// A 64-byte txid plus a 4-byte index.
constexpr std::size_t kOutpointKeyBytes = 68;
// Value 8, owner 32, height 8 and the coinbase byte, as put_coin writes them.
constexpr std::size_t kCoinBytes = 49;
// Flag bits of a delta entry, which combine: 3 means that both coins follow.
constexpr std::uint8_t kHasBefore = 1;
constexpr std::uint8_t kHasAfter = 2;
// Far above any real record: a block's delta is bounded by the block's own size limit.
constexpr std::uint64_t kRecordLimit = 1u << 30;

void put_u8(ByteWriter& writer, std::uint8_t value) {
    writer.put_bytes(ByteSpan(&value, 1));
}

std::uint8_t u8(ByteReader& reader) {
    return reader.bytes(1)[0];
}

void put_outpoint(ByteWriter& writer, const Outpoint& outpoint) {
    writer.put_bytes(outpoint.txid);
    // Written by hand because put_u32 is little-endian, while these bytes serve in keys that must
    // sort by index. Index 258 becomes 00 00 01 02; in little-endian form 256 would sort before 1.
    const std::array<std::uint8_t, 4> index = {
        std::uint8_t(outpoint.index >> 24), std::uint8_t(outpoint.index >> 16),
        std::uint8_t(outpoint.index >> 8), std::uint8_t(outpoint.index)};
    writer.put_bytes(index);
}

Outpoint read_outpoint(ByteReader& reader) {
    Outpoint outpoint;
    outpoint.txid = reader.fixed<64>();
    const std::array<std::uint8_t, 4> index = reader.fixed<4>();
    // Each byte is widened before its shift: as a plain int, a top byte of 128 or more shifted by
    // 24 would not fit.
    outpoint.index = std::uint32_t(index[0]) << 24 | std::uint32_t(index[1]) << 16 |
                     std::uint32_t(index[2]) << 8 | std::uint32_t(index[3]);
    return outpoint;
}

void put_coin(ByteWriter& writer, const Coin& coin) {
    writer.put_u64(coin.value);
    writer.put_bytes(coin.owner);
    writer.put_u64(coin.height);
    put_u8(writer, coin.coinbase ? 1 : 0);
}

Coin read_coin(ByteReader& reader) {
    Coin coin;
    coin.value = reader.u64();
    coin.owner = reader.fixed<32>();
    coin.height = reader.u64();
    const std::uint8_t coinbase = u8(reader);
    // Only 0 and 1 are accepted, so a coin has a single valid encoding.
    require(coinbase <= 1, "state store record damaged");
    coin.coinbase = coinbase == 1;
    return coin;
}

// Hashing the key along with the value makes a value filed under the wrong key fail, even when its
// own bytes are intact.
std::array<std::uint8_t, kRecordCheckBytes> record_check(ByteSpan key, ByteSpan value) {
    Bytes both(key.begin(), key.end());
    both.insert(both.end(), value.begin(), value.end());
    const std::array<std::uint8_t, 32> digest = sha3_256(both);
    std::array<std::uint8_t, kRecordCheckBytes> check;
    std::copy_n(digest.begin(), check.size(), check.begin());
    return check;
}

// Every decoder reads a whole record: a short or long one is damage, said in one message.
template <typename Decode>
auto decode_whole(ByteSpan bytes, Decode decode) {
    try {
        ByteReader reader(bytes);
        auto value = decode(reader);
        // Without this, a record with extra bytes after its last field would decode as if whole.
        reader.expect_end();
        return value;
    } catch (const Invalid&) {
        // Replaces the message of whichever read failed; exceptions of other types pass through
        // unchanged.
        throw Invalid("state store record damaged");
    }
}

}  // namespace

Bytes encode_store_position(const StorePosition& position) {
    ByteWriter writer(kRecordLimit);
    writer.put_u32(position.format);
    writer.put_u32(position.network);
    writer.put_bytes(position.digest);
    writer.put_u64(position.offset);
    writer.put_u64(position.block_count);
    writer.put_bytes(position.tip);
    writer.put_u64(position.utxo_count);
    return std::move(writer).take();
}

// The format number is returned, not compared with kStateStoreFormat, so that comparison is left
// to the caller.
StorePosition decode_store_position(ByteSpan bytes) {
    return decode_whole(bytes, [](ByteReader& reader) {
        StorePosition position;
        position.format = reader.u32();
        position.network = reader.u32();
        position.digest = reader.fixed<64>();
        position.offset = reader.u64();
        position.block_count = reader.u64();
        position.tip = reader.fixed<64>();
        position.utxo_count = reader.u64();
        return position;
    });
}

Bytes outpoint_key(const Outpoint& outpoint) {
    ByteWriter writer(kOutpointKeyBytes);
    put_outpoint(writer, outpoint);
    return std::move(writer).take();
}

Outpoint decode_outpoint_key(ByteSpan key) {
    return decode_whole(key, read_outpoint);
}

// The owner comes first, so one owner's coins lie side by side in outpoint order and can be read
// as a range. A key is 32 + 68 = 100 bytes.
Bytes owner_key(const KeyId& owner, const Outpoint& outpoint) {
    ByteWriter writer(owner.size() + kOutpointKeyBytes);
    writer.put_bytes(owner);
    put_outpoint(writer, outpoint);
    return std::move(writer).take();
}

Outpoint outpoint_of_owner_key(ByteSpan key) {
    // Must come before subspan, which would start past the end of a key shorter than an owner.
    require(key.size() == KeyId{}.size() + kOutpointKeyBytes, "state store record damaged");
    return decode_outpoint_key(key.subspan(KeyId{}.size()));
}

Bytes encode_stored_coin(const Coin& coin) {
    ByteWriter writer(kCoinBytes);
    put_coin(writer, coin);
    return std::move(writer).take();
}

Coin decode_stored_coin(ByteSpan bytes) {
    return decode_whole(bytes, read_coin);
}

Bytes encode_stored_block(std::uint64_t sequence, const BlockIndexEntry& entry) {
    ByteWriter writer(kRecordLimit);
    writer.put_u64(sequence);
    writer.put_bytes(encode_header(entry.header));
    writer.put_blob(entry.work_sum);
    writer.put_u64(entry.body_offset);
    writer.put_u32(entry.body_size);
    writer.put_bytes(entry.body_checksum);
    return std::move(writer).take();
}

// The delta is not part of this record, so the returned entry comes without it.
std::pair<std::uint64_t, BlockIndexEntry> decode_stored_block(ByteSpan bytes) {
    return decode_whole(bytes, [](ByteReader& reader) {
        const std::uint64_t sequence = reader.u64();
        BlockIndexEntry entry;
        entry.header = read_header(reader);
        // The one field of variable length here, hence its length prefix.
        entry.work_sum = reader.blob();
        entry.body_offset = reader.u64();
        entry.body_size = reader.u32();
        entry.body_checksum = reader.fixed<64>();
        return std::pair{sequence, std::move(entry)};
    });
}

// Entries keep the order of the vector. One with only a before coin takes 68 + 1 + 49 = 118 bytes,
// one with both takes 167, and an empty delta is just its 4-byte count.
Bytes encode_stored_delta(const std::vector<DeltaEntry>& delta) {
    ByteWriter writer(kRecordLimit);
    writer.put_u32(std::uint32_t(delta.size()));
    for (const DeltaEntry& change : delta) {
        put_outpoint(writer, change.outpoint);
        put_u8(writer,
               std::uint8_t((change.before ? kHasBefore : 0) | (change.after ? kHasAfter : 0)));
        if (change.before) put_coin(writer, *change.before);
        if (change.after) put_coin(writer, *change.after);
    }
    return std::move(writer).take();
}

std::vector<DeltaEntry> decode_stored_delta(ByteSpan bytes) {
    return decode_whole(bytes, [](ByteReader& reader) {
        const std::uint32_t count = reader.u32();
        // Each entry takes at least its outpoint and flags: a count the record cannot hold
        // is refused before anything is reserved for it.
        require(count <= reader.remaining() / (kOutpointKeyBytes + 1),
                "state store record damaged");
        std::vector<DeltaEntry> delta;
        delta.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            DeltaEntry change;
            change.outpoint = read_outpoint(reader);
            const std::uint8_t flags = u8(reader);
            // Refuses unknown bits, since they would leave the layout of the following bytes
            // undefined.
            require(flags <= (kHasBefore | kHasAfter), "state store record damaged");
            if (flags & kHasBefore) change.before = read_coin(reader);
            if (flags & kHasAfter) change.after = read_coin(reader);
            delta.push_back(std::move(change));
        }
        return delta;
    });
}

Bytes number_key(std::uint64_t number) {
    Bytes key(8);
    // Most significant byte first, so that byte order is numeric order: i = 0 shifts by 56, i = 7
    // by 0, and 258 ends in 01 02.
    for (int i = 0; i < 8; ++i) key[std::size_t(i)] = std::uint8_t(number >> (8 * (7 - i)));
    return key;
}

Hash512 decode_stored_id(ByteSpan bytes) {
    return decode_whole(bytes, [](ByteReader& reader) { return reader.fixed<64>(); });
}

// For heights held as values; it is little-endian, unlike number_key, so the two are not
// interchangeable.
Bytes encode_stored_height(std::uint64_t height) {
    ByteWriter writer(8);
    writer.put_u64(height);
    return std::move(writer).take();
}

std::uint64_t decode_stored_height(ByteSpan bytes) {
    return decode_whole(bytes, [](ByteReader& reader) { return reader.u64(); });
}

// The key is only hashed, not stored again: a 49-byte coin becomes a 65-byte record.
Bytes seal_record(ByteSpan key, ByteSpan value) {
    Bytes stored(value.begin(), value.end());
    const auto check = record_check(key, value);
    stored.insert(stored.end(), check.begin(), check.end());
    return stored;
}

// The result is a view into `stored`, not a copy, so it is valid only as long as those bytes are.
ByteSpan open_record(ByteSpan key, ByteSpan stored) {
    // Keeps the subtraction below from wrapping around; a record of exactly 16 bytes holds an
    // empty value.
    require(stored.size() >= kRecordCheckBytes, "state store record damaged");
    const ByteSpan value = stored.first(stored.size() - kRecordCheckBytes);
    const auto check = record_check(key, value);
    require(std::equal(check.begin(), check.end(), stored.end() - kRecordCheckBytes),
            "state store record damaged");
    return value;
}

}  // namespace vorn
