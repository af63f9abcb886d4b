#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/bytes.hpp"
#include "core/chain_state.hpp"

namespace vorn {

// The chain's state store, CHAIN.state: an LMDB database (one data file and its "-lock"
// file) derived from the journal and rebuilt from it whenever it does not match. Tables:
//
//   meta          "position" -> format (u32) | network (u32) | journal digest (64) |
//                               journal offset (u64) | block count (u64) | tip (64) |
//                               active UTXO count (u64)
//   blocks        block id (64) -> acceptance sequence (u64) | header (224) |
//                               cumulative work (u32 length, bytes) | body offset (u64) |
//                               body size (u32) | body checksum (64)
//   deltas        block id (64) -> delta count (u32) | delta entries: outpoint |
//                               flags (u8: 1 before, 2 after) | before coin if any |
//                               after coin if any
//   order         acceptance sequence (u64) -> block id (64)
//   active        height (u64) -> block id (64)     (the active chain but genesis)
//   coins         outpoint -> coin                      (the active UTXO set)
//   owners        owner (32) | outpoint -> coin         (the same set by owner)
//   transactions  txid (64) -> height (u64)            (the active chain's transactions)
//
// An outpoint is its txid then its index as a big-endian u32, and a sequence or height
// key is a big-endian u64, so that keys sort as what they name does; a coin is value (u64) | owner
// (32) | height (u64) | coinbase (u8). Other integers are little-endian. Every stored value ends
// with the first 16 bytes of the SHA3-256 of its key and value, so damage shows as a mismatch
// rather than as a state. Genesis is never stored. The position is that of the journal frame whose
// end the state matches: the running digest after it, the offset just past it, and how many blocks
// of the acceptance order the journal holds up to there. The journal offset and every body offset
// are journal positions (journal_format.hpp), which name the file of the chain as well; format 1
// knew only CHAIN, and a store of it is rebuilt once. Deltas have a table of their own, apart from
// the blocks, so that reading a block's record never brings its delta's pages into memory: a delta
// is read only for a walk that applies it. Format 2 kept them together and had no order nor active
// table, and a store of it is rebuilt once. The order and active tables let a node find a block by
// its place in the acceptance order or on the active chain without holding the index in memory.
inline constexpr std::uint32_t kStateStoreFormat = 3;
inline constexpr unsigned kStateStoreTables = 8;
inline constexpr const char* kMetaTable = "meta";
inline constexpr const char* kBlocksTable = "blocks";
inline constexpr const char* kDeltasTable = "deltas";
inline constexpr const char* kOrderTable = "order";
inline constexpr const char* kActiveTable = "active";
inline constexpr const char* kCoinsTable = "coins";
inline constexpr const char* kOwnersTable = "owners";
inline constexpr const char* kTransactionsTable = "transactions";
inline constexpr std::string_view kPositionKey = "position";

struct StorePosition {
    std::uint32_t format = kStateStoreFormat;
    NetworkId network = 0;
    Hash512 digest{};
    std::uint64_t offset = 0;
    std::uint64_t block_count = 0;
    Hash512 tip{};
    std::uint64_t utxo_count = 0;

    bool operator==(const StorePosition&) const = default;
};

Bytes encode_store_position(const StorePosition& position);
StorePosition decode_store_position(ByteSpan bytes);

Bytes outpoint_key(const Outpoint& outpoint);
Outpoint decode_outpoint_key(ByteSpan key);
Bytes owner_key(const KeyId& owner, const Outpoint& outpoint);
// The outpoint of an owners key.
Outpoint outpoint_of_owner_key(ByteSpan key);

Bytes encode_stored_coin(const Coin& coin);
Coin decode_stored_coin(ByteSpan bytes);

// An index entry without its body (bodies live in the journal) nor its delta.
Bytes encode_stored_block(std::uint64_t sequence, const BlockIndexEntry& entry);
std::pair<std::uint64_t, BlockIndexEntry> decode_stored_block(ByteSpan bytes);

Bytes encode_stored_delta(const std::vector<DeltaEntry>& delta);
std::vector<DeltaEntry> decode_stored_delta(ByteSpan bytes);

// The key of an acceptance sequence or a height.
Bytes number_key(std::uint64_t number);
// A block id as the value of the order and active tables.
Hash512 decode_stored_id(ByteSpan bytes);

Bytes encode_stored_height(std::uint64_t height);
std::uint64_t decode_stored_height(ByteSpan bytes);

// The value as stored: `value` followed by its check.
Bytes seal_record(ByteSpan key, ByteSpan value);
// The value of a stored record whose check holds: "state store record damaged" otherwise.
ByteSpan open_record(ByteSpan key, ByteSpan stored);

}  // namespace vorn
