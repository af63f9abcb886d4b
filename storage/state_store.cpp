#include "storage/state_store.hpp"

#include <algorithm>

#include "core/bignum.hpp"
#include "core/errors.hpp"
#include "core/genesis.hpp"
#include "core/header.hpp"
#include "core/pow.hpp"
#include "platform/files.hpp"
#include "storage/block_body.hpp"
#include "storage/journal_files.hpp"
#include "storage/journal_format.hpp"
#include "storage/journal_loader.hpp"

namespace vorn {

namespace {

// Small to begin with, since Windows gives the data file the whole map; a commit that
// fills it doubles it and tries again.
constexpr std::size_t kInitialMapBytes = std::size_t(16) << 20;
constexpr int kMaxMapGrowths = 32;

ByteSpan text_key(std::string_view text) {
    return ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

struct Tables {
    MDB_dbi meta;
    MDB_dbi blocks;
    MDB_dbi deltas;
    MDB_dbi order;
    MDB_dbi active;
    MDB_dbi coins;
    MDB_dbi owners;
    MDB_dbi transactions;
};

Tables open_tables(LmdbTxn& txn, bool create) {
    return Tables{txn.table(kMetaTable, create),   txn.table(kBlocksTable, create),
                  txn.table(kDeltasTable, create), txn.table(kOrderTable, create),
                  txn.table(kActiveTable, create), txn.table(kCoinsTable, create),
                  txn.table(kOwnersTable, create), txn.table(kTransactionsTable, create)};
}

// The store's position, or nothing in a store that has never been committed (whose tables
// may not even exist yet).
std::optional<StorePosition> read_position(LmdbTxn& txn) {
    MDB_dbi meta = 0;
    const int code = mdb_dbi_open(txn.get(), kMetaTable, 0, &meta);
    if (code == MDB_NOTFOUND) return std::nullopt;
    check_lmdb(code, "table");
    std::optional<ByteSpan> stored = txn.get(meta, text_key(kPositionKey));
    if (!stored) return std::nullopt;
    return decode_store_position(open_record(text_key(kPositionKey), *stored));
}

// Why a store at `position` cannot serve the journal at `journal_path`; empty when it can.
std::string mismatch(const std::optional<StorePosition>& position, std::string_view journal_path,
                     NetworkId network) {
    if (!position) return "empty store";
    if (position->format != kStateStoreFormat) return "other store format";
    if (position->network != network) return "other network";
    // The store's file gone while the files before it are there: a replay would read the
    // chain cut back at that file, dropping what the store says it held.
    const JournalPosition at = unpack_journal_position(position->offset);
    if (at.file > 1 && !journal_file_exists(journal_path, at.file) &&
        journal_file_exists(journal_path, at.file - 1)) {
        throw MissingJournalFile(journal_file_path(journal_path, at.file));
    }
    if (!is_committed_frame_end(journal_path, network, position->offset, position->digest) ||
        !journal_files_linked(journal_path, network, at.file)) {
        return "store does not match the journal";
    }
    return "";
}

bool journal_ends_at(std::string_view journal_path, std::uint64_t offset) {
    const JournalPosition at = unpack_journal_position(offset);
    platform::File file =
        platform::open_for_reading(platform::native_path(journal_file_path(journal_path, at.file)));
    return file.is_open() && file.size() == at.offset &&
           !journal_file_exists(journal_path, at.file + 1);
}

// Runs `query` in one read transaction of a store that matches the journal at
// `journal_path` to its last byte; nothing when it does not, or when reading it fails.
template <typename Result, typename Query>
std::optional<Result> read_at_journal_end(const LmdbEnv& env, std::string_view journal_path,
                                          NetworkId network, Query&& query) {
    try {
        LmdbTxn txn(env, true);
        const std::optional<StorePosition> position = read_position(txn);
        if (!mismatch(position, journal_path, network).empty() ||
            !journal_ends_at(journal_path, position->offset)) {
            return std::nullopt;
        }
        return std::optional<Result>(std::in_place, query(txn, *position));
    } catch (const Invalid&) {
        return std::nullopt;
    }
}

void put_coin_records(LmdbTxn& txn, const Tables& tables, const Outpoint& outpoint,
                      const Coin& coin) {
    const Bytes key = outpoint_key(outpoint);
    const Bytes value = encode_stored_coin(coin);
    txn.put(tables.coins, key, seal_record(key, value));
    const Bytes by_owner = owner_key(coin.owner, outpoint);
    txn.put(tables.owners, by_owner, seal_record(by_owner, value));
}

void erase_coin_records(LmdbTxn& txn, const Tables& tables, const Outpoint& outpoint,
                        const Coin& coin) {
    txn.erase(tables.coins, outpoint_key(outpoint));
    txn.erase(tables.owners, owner_key(coin.owner, outpoint));
}

// The ids of a block's transactions: those acceptance left in its entry, or read back from
// the journal for a block accepted before the store last recorded it.
std::vector<Hash512> transaction_ids(const ChainState& state, const Hash512& id) {
    const BlockIndexEntry& entry = state.entry(id);
    if (!entry.txids.empty()) return entry.txids;
    std::vector<Hash512> ids;
    for (const Transaction& tx : read_block_body(state, id).transactions) {
        ids.push_back(transaction_id(tx));
    }
    return ids;
}

std::uint64_t file_size_of(const std::string& path) {
    platform::File file = platform::open_for_reading(platform::native_path(path));
    return file.is_open() ? file.size().value_or(0) : 0;
}

// A damaged store may hold pages past the end of its file; LMDB maps them unchecked, so
// such a file is refused before anything is read from it. The writer measures the file
// before LMDB opens it (on Windows the open extends it to the map with zeros); a reader,
// whose open never extends it, after, so that a commit in between is no false alarm.
LmdbEnv open_whole(const std::string& path, bool read_only) {
    std::uint64_t size = file_size_of(path);
    LmdbEnv env = LmdbEnv::open(path, read_only, kStateStoreTables, kInitialMapBytes);
    if (read_only) size = file_size_of(path);
    if (size == 0) return env;
    MDB_envinfo info;
    MDB_stat stat;
    check_lmdb(mdb_env_info(env.get(), &info), "info");
    check_lmdb(mdb_env_stat(env.get(), &stat), "stat");
    require(size >= (std::uint64_t(info.me_last_pgno) + 1) * stat.ms_psize,
            "state store truncated");
    return env;
}

constexpr const char* kUnreadableDelta =
    "local delta store unreadable; block not classified invalid";
constexpr const char* kUnreadableCoin = "local coin store unreadable; block not classified invalid";

// Runs `reading` in a read transaction: the store failing us says nothing of the block
// being judged.
template <typename Read>
auto read_stored(const LmdbEnv& env, const char* failure, Read&& reading) {
    try {
        LmdbTxn txn(env, true);
        return reading(txn);
    } catch (const std::exception&) {
        throw ResourceLimit(failure);
    }
}

// A block's stored entry: nothing when the store does not hold it.
std::optional<BlockIndexEntry> read_stored_entry(LmdbTxn& txn, MDB_dbi blocks, const Hash512& id) {
    std::optional<ByteSpan> stored = txn.get(blocks, id);
    if (!stored) return std::nullopt;
    BlockIndexEntry entry = decode_stored_block(open_record(id, *stored)).second;
    require(block_id(entry.header) == id, "state store index");
    return entry;
}

// The id a numbered table (order, active) holds at `number`; nothing when it holds none.
std::optional<Hash512> read_stored_id(LmdbTxn& txn, MDB_dbi table, std::uint64_t number) {
    const Bytes key = number_key(number);
    std::optional<ByteSpan> stored = txn.get(table, key);
    if (!stored) return std::nullopt;
    return decode_stored_id(open_record(key, *stored));
}

void put_stored_id(LmdbTxn& txn, MDB_dbi table, std::uint64_t number, const Hash512& id) {
    const Bytes key = number_key(number);
    txn.put(table, key, seal_record(key, id));
}

constexpr const char* kUnreadableIndex =
    "local block index store unreadable; block not classified invalid";

// Reads what a chain state no longer holds in memory: the entries and deltas of stored
// blocks and the coins of the last commit.
class StoredState final : public BlockStore, public CoinStore {
public:
    explicit StoredState(std::shared_ptr<const LmdbEnv> env) : env_(std::move(env)) {}

    std::optional<BlockIndexEntry> stored_entry(const Hash512& id) const override {
        return read_stored(*env_, kUnreadableIndex, [&](LmdbTxn& txn) {
            return read_stored_entry(txn, txn.table(kBlocksTable, false), id);
        });
    }

    Hash512 stored_accepted(std::uint64_t sequence) const override {
        return read_stored(*env_, kUnreadableIndex, [&](LmdbTxn& txn) {
            std::optional<Hash512> id =
                read_stored_id(txn, txn.table(kOrderTable, false), sequence);
            require(id.has_value(), "state store index");
            return *id;
        });
    }

    std::optional<Hash512> stored_active(std::uint64_t height) const override {
        return read_stored(*env_, kUnreadableIndex, [&](LmdbTxn& txn) {
            return read_stored_id(txn, txn.table(kActiveTable, false), height);
        });
    }

    std::vector<DeltaEntry> stored_delta(const Hash512& id) const override {
        return read_stored(*env_, kUnreadableDelta, [&](LmdbTxn& txn) {
            std::optional<ByteSpan> stored = txn.get(txn.table(kDeltasTable, false), id);
            require(stored.has_value(), "state store index");
            return decode_stored_delta(open_record(id, *stored));
        });
    }

    std::optional<Coin> stored_coin(const Outpoint& outpoint) const override {
        return read_stored(*env_, kUnreadableCoin, [&](LmdbTxn& txn) -> std::optional<Coin> {
            const Bytes key = outpoint_key(outpoint);
            std::optional<ByteSpan> stored = txn.get(txn.table(kCoinsTable, false), key);
            if (!stored) return std::nullopt;
            return decode_stored_coin(open_record(key, *stored));
        });
    }

    void visit_stored_coins(const CoinVisitor& visit) const override {
        read_stored(*env_, kUnreadableCoin, [&](LmdbTxn& txn) {
            LmdbCursor cursor(txn, txn.table(kCoinsTable, false));
            for (bool more = cursor.seek({}); more; more = cursor.next()) {
                visit(decode_outpoint_key(cursor.key()),
                      decode_stored_coin(open_record(cursor.key(), cursor.value())));
            }
        });
    }

private:
    std::shared_ptr<const LmdbEnv> env_;
};

bool holds_every_delta(const ChainState& state) {
    return state.index.whole() &&
           std::none_of(state.index.held().begin(), state.index.held().end(),
                        [](const auto& item) { return item.second.delta_dropped; });
}

// How many of the tip's nearest ancestors a start from the store reads and checks: the
// next block's timestamp rule reads the last eleven.
constexpr std::uint64_t kCheckedAncestors = 11;

}  // namespace

std::string state_store_path(std::string_view chain_path) {
    return std::string(chain_path) + ".state";
}

StateStore StateStore::open_for_writing(std::string_view chain_path, std::string& note) {
    const std::string path = state_store_path(chain_path);
    const std::string lock_path = path + "-lock";
    // Created by us first, so that both files are owner-only on every platform and never
    // a link that LMDB would follow.
    for (const std::string& file : {path, lock_path}) {
        const std::filesystem::path native = platform::native_path(file);
        if (!platform::entry_exists(native)) {
            require(
                platform::create_new_private_file(native).status == platform::CreateStatus::created,
                "state store creation");
        }
        require(platform::is_regular_file_entry(native), "state store is not a regular file");
    }
    try {
        return StateStore(open_whole(path, false), true);
    } catch (const Invalid& failure) {
        note = std::string("store made anew: ") + failure.what();
    }
    // Emptied in place rather than removed and made again, so the files keep their
    // owner-only access, and no right to delete is needed, which an access list may not
    // grant. Only the holder of the chain's lock writes here.
    for (const std::string& file : {path, lock_path}) {
        platform::File emptied = platform::open_for_update(platform::native_path(file));
        require(emptied.is_open() && emptied.truncate(0), "state store creation");
    }
    return StateStore(LmdbEnv::open(path, false, kStateStoreTables, kInitialMapBytes), true);
}

std::optional<StateStore> StateStore::open_for_reading(std::string_view chain_path) {
    const std::string path = state_store_path(chain_path);
    if (!platform::is_regular_file_entry(platform::native_path(path))) return std::nullopt;
    try {
        return StateStore(open_whole(path, true), false);
    } catch (const Invalid&) {
        return std::nullopt;
    }
}

namespace {

// Reads every block record into `state`'s index, checking that each hangs from its parent
// with the work the parent's plus its own and that none has more work than the tip.
void load_whole_index(LmdbTxn& txn, const Tables& tables, const StorePosition& position,
                      ChainState& state) {
    std::vector<Hash512> order(position.block_count);
    std::vector<bool> placed(position.block_count, false);
    LmdbCursor blocks(txn, tables.blocks);
    for (bool more = blocks.seek({}); more; more = blocks.next()) {
        require(blocks.key().size() == Hash512{}.size(), "state store record damaged");
        auto [sequence, entry] = decode_stored_block(open_record(blocks.key(), blocks.value()));
        const Hash512 id = block_id(entry.header);
        require(std::equal(id.begin(), id.end(), blocks.key().begin()) && sequence < order.size() &&
                    !placed[sequence],
                "state store index");
        order[sequence] = id;
        placed[sequence] = true;
        entry.delta_dropped = true;
        state.index.add(id, std::move(entry));
    }
    require(std::all_of(placed.begin(), placed.end(), [](bool b) { return b; }),
            "state store index");
    for (const Hash512& id : order) {
        const BlockIndexEntry& entry = state.entry(id);
        const BlockIndexEntry* parent = state.index.find(entry.header.prev);
        require(parent && parent->header.height + 1 == entry.header.height &&
                    entry.work_sum == add_work(parent->work_sum, block_work(entry.header.target)),
                "state store index");
        state.accepted.push_back(id);
    }
    const BlockIndexEntry* tip = state.index.find(position.tip);
    require(tip != nullptr, "state store tip");
    for (const auto& [id, entry] : state.index.held()) {
        require(!numerically_greater(entry.work_sum, tip->work_sum), "state store tip");
    }
}

// Checks what a start that reads the index on demand reads at once: the tip and its
// nearest ancestors, each hanging from its parent with the right work, and the last block
// of the acceptance order.
void check_recent_index(LmdbTxn& txn, const Tables& tables, const StorePosition& position,
                        NetworkId network) {
    const Hash512 genesis = genesis_id(network);
    if (position.block_count == 0) {
        require(position.tip == genesis, "state store tip");
        return;
    }
    require(read_stored_id(txn, tables.order, position.block_count - 1).has_value() &&
                !read_stored_id(txn, tables.order, position.block_count).has_value(),
            "state store index");
    require(position.tip == genesis || read_stored_entry(txn, tables.blocks, position.tip),
            "state store tip");
    Hash512 id = position.tip;
    for (std::uint64_t checked = 0; checked < kCheckedAncestors && id != genesis; ++checked) {
        const BlockIndexEntry entry = *read_stored_entry(txn, tables.blocks, id);
        const Hash512& parent_id = entry.header.prev;
        Bytes parent_work;
        std::uint64_t parent_height = 0;
        if (parent_id == genesis) {
            parent_work = block_work(genesis_block(network).header.target);
        } else {
            const std::optional<BlockIndexEntry> parent =
                read_stored_entry(txn, tables.blocks, parent_id);
            require(parent.has_value(), "state store index");
            parent_work = parent->work_sum;
            parent_height = parent->header.height;
        }
        require(parent_height + 1 == entry.header.height &&
                    entry.work_sum == add_work(parent_work, block_work(entry.header.target)),
                "state store index");
        id = parent_id;
    }
}

}  // namespace

std::optional<ChainState> StateStore::load(std::string_view journal_path, NetworkId network,
                                           std::string& why, const ChainLimits& limits) {
    try {
        LmdbTxn txn(*env_, true);
        const std::optional<StorePosition> position = read_position(txn);
        why = mismatch(position, journal_path, network);
        if (!why.empty()) return std::nullopt;
        const Tables tables = open_tables(txn, false);

        ChainState state(network, limits);
        if (writer_) {
            // Memory stays flat however long the chain: entries, deltas and coins are read
            // back as they are needed.
            check_recent_index(txn, tables, *position, network);
            state.tip = position->tip;
            state.active = ActiveCoins(coin_reader(), position->utxo_count);
            start_from_stored_blocks(state, block_reader(), position->block_count);
        } else {
            // A reader's state holds every entry and coin: the writer's next commit changes
            // the coins and the active chain under it, where blocks once stored never change.
            load_whole_index(txn, tables, *position, state);
            UtxoMap active;
            LmdbCursor coins(txn, tables.coins);
            for (bool more = coins.seek({}); more; more = coins.next()) {
                active.emplace_hint(active.end(), decode_outpoint_key(coins.key()),
                                    decode_stored_coin(open_record(coins.key(), coins.value())));
            }
            require(active.size() == position->utxo_count, "state store coins");
            state.active = ActiveCoins(std::move(active));
            state.tip = position->tip;
            state.block_store = block_reader();
        }
        state.body_store_path = std::string(journal_path);
        state.journal_cursor =
            JournalCursor{std::string(journal_path), position->digest, position->tip,
                          position->block_count,     position->offset, position->offset};
        known_ = *position;
        return state;
    } catch (const MissingJournalFile&) {
        throw;
    } catch (const Invalid& failure) {
        why = failure.what();
        return std::nullopt;
    }
}

void StateStore::commit(const ChainState& state) {
    require(state.journal_cursor.has_value(), "journal cursor");
    const JournalCursor& cursor = *state.journal_cursor;
    require(cursor.block_count == state.accepted.size() && cursor.tip == state.tip,
            "state store ahead of the journal");
    const StorePosition target{kStateStoreFormat,  state.network, cursor.digest,      cursor.offset,
                               cursor.block_count, state.tip,     state.active.size()};
    if (known_ == target) return;
    try {
        for (int growths = 0;; ++growths) {
            try {
                write(state, target);
                break;
            } catch (const StoreMapFull&) {
                if (growths == kMaxMapGrowths) throw Invalid("state store: map full");
                env_->grow_map();
            }
        }
    } catch (...) {
        known_.reset();
        throw;
    }
    known_ = target;
}

void StateStore::release_resident_pages() const {
    env_->release_resident_pages();
}

bool StateStore::release_kept_pages() {
    return env_->reopen();
}

std::shared_ptr<const BlockStore> StateStore::block_reader() const {
    return std::make_shared<StoredState>(env_);
}

std::shared_ptr<const CoinStore> StateStore::coin_reader() const {
    return std::make_shared<StoredState>(env_);
}

void StateStore::write(const ChainState& state, const StorePosition& target) {
    const bool incremental = known_ && known_->network == state.network &&
                             known_->block_count <= target.block_count &&
                             state.index.contains(known_->tip);
    std::uint64_t first = 0;
    Hash512 from = genesis_id(state.network);
    if (incremental) {
        first = known_->block_count;
        from = known_->tip;
    }
    // Worked out before the write transaction begins, since the walks may read dropped
    // deltas back, each in a read transaction, and LMDB gives a thread one at a time. The
    // view at what the store holds, over the new active set: each entry's before is the
    // coin now, its after the coin the store has.
    std::vector<DeltaEntry> coin_changes;
    if (incremental) {
        coin_changes = view_at(state, from).collect_delta();
    } else {
        require(holds_every_delta(state), "state store: deltas not in memory");
        require(state.active.whole(), "state store: coins not in memory");
    }
    const ChainPath path = path_between(state, from, state.tip);

    LmdbTxn txn(*env_, false);
    const Tables tables = open_tables(txn, true);
    if (!incremental) {
        for (MDB_dbi table : {tables.meta, tables.blocks, tables.deltas, tables.order,
                              tables.active, tables.coins, tables.owners, tables.transactions}) {
            txn.clear(table);
        }
    }

    for (std::uint64_t sequence = first; sequence < state.accepted.size(); ++sequence) {
        const Hash512& id = state.accepted[sequence];
        const BlockIndexEntry& entry = state.entry(id);
        txn.put(tables.blocks, id, seal_record(id, encode_stored_block(sequence, entry)));
        txn.put(tables.deltas, id, seal_record(id, encode_stored_delta(entry.delta)));
        put_stored_id(txn, tables.order, sequence, id);
    }

    if (incremental) {
        for (const DeltaEntry& change : coin_changes) {
            if (change.after) erase_coin_records(txn, tables, change.outpoint, *change.after);
            if (change.before) put_coin_records(txn, tables, change.outpoint, *change.before);
        }
    } else {
        for (const auto& [outpoint, coin] : state.active.all()) {
            put_coin_records(txn, tables, outpoint, coin);
        }
    }

    for (const Hash512& id : path.down) {
        txn.erase(tables.active, number_key(state.entry(id).header.height));
        for (const Hash512& txid : transaction_ids(state, id)) {
            txn.erase(tables.transactions, txid);
        }
    }
    for (const Hash512& id : path.up) {
        const std::uint64_t height = state.entry(id).header.height;
        put_stored_id(txn, tables.active, height, id);
        const Bytes stored_height = encode_stored_height(height);
        for (const Hash512& txid : transaction_ids(state, id)) {
            txn.put(tables.transactions, txid, seal_record(txid, stored_height));
        }
    }

    txn.put(tables.meta, text_key(kPositionKey),
            seal_record(text_key(kPositionKey), encode_store_position(target)));
    txn.commit();
}

bool StateStore::matches_journal_end(std::string_view journal_path, NetworkId network) const {
    return read_at_journal_end<bool>(*env_, journal_path, network,
                                     [](LmdbTxn&, const StorePosition&) { return true; })
        .has_value();
}

std::optional<OwnerCoins> StateStore::owner_coins(std::string_view journal_path, NetworkId network,
                                                  const KeyId& owner) const {
    return read_at_journal_end<OwnerCoins>(
        *env_, journal_path, network, [&](LmdbTxn& txn, const StorePosition& position) {
            const Tables tables = open_tables(txn, false);
            OwnerCoins result;
            if (position.tip != genesis_id(network)) {
                std::optional<ByteSpan> tip = txn.get(tables.blocks, position.tip);
                require(tip.has_value(), "state store tip");
                result.tip_height =
                    decode_stored_block(open_record(position.tip, *tip)).second.header.height;
            }
            LmdbCursor cursor(txn, tables.owners);
            for (bool more = cursor.seek(owner);
                 more && cursor.key().size() > owner.size() &&
                 std::equal(owner.begin(), owner.end(), cursor.key().begin());
                 more = cursor.next()) {
                result.coins.emplace_back(
                    outpoint_of_owner_key(cursor.key()),
                    decode_stored_coin(open_record(cursor.key(), cursor.value())));
            }
            return result;
        });
}

std::optional<std::optional<std::uint64_t>> StateStore::confirmation_height(
    std::string_view journal_path, NetworkId network, const Hash512& txid) const {
    return read_at_journal_end<std::optional<std::uint64_t>>(
        *env_, journal_path, network,
        [&](LmdbTxn& txn, const StorePosition&) -> std::optional<std::uint64_t> {
            const Tables tables = open_tables(txn, false);
            std::optional<ByteSpan> stored = txn.get(tables.transactions, txid);
            if (!stored) return std::nullopt;
            return decode_stored_height(open_record(txid, *stored));
        });
}

}  // namespace vorn
