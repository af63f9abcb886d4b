#include "storage/lmdb_env.hpp"

#include <cstdint>
#include <type_traits>
#include <utility>

#include "core/errors.hpp"
#include "platform/file_identity.hpp"
#include "platform/files.hpp"
#include "platform/mapped_pages.hpp"

namespace vorn {

namespace {

MDB_val value_of(ByteSpan bytes) {
    return MDB_val{bytes.size(), const_cast<std::uint8_t*>(bytes.data())};
}

// A descriptor on POSIX, a HANDLE on Windows.
template <typename Handle>
std::intptr_t handle_number(Handle handle) {
    if constexpr (std::is_pointer_v<Handle>) {
        return reinterpret_cast<std::intptr_t>(handle);
    } else {
        return static_cast<std::intptr_t>(handle);
    }
}

// Makes `env` a handle on the file at `path`, or leaves it null and throws; a `map_bytes` of
// 0 keeps the map the file records.
void open_handle(MDB_env*& env, const std::string& path, unsigned flags, unsigned max_tables,
                 std::size_t map_bytes) {
    check_lmdb(mdb_env_create(&env), "create");
    try {
        check_lmdb(mdb_env_set_maxdbs(env, max_tables), "tables");
        if (map_bytes != 0) check_lmdb(mdb_env_set_mapsize(env, map_bytes), "map size");
        check_lmdb(mdb_env_open(env, path.c_str(), flags, 0600), "open");
    } catch (...) {
        mdb_env_close(std::exchange(env, nullptr));
        throw;
    }
}

ByteSpan span_of(const MDB_val& value) {
    return ByteSpan(static_cast<const std::uint8_t*>(value.mv_data), value.mv_size);
}

}  // namespace

void check_lmdb(int code, const char* what) {
    if (code == MDB_SUCCESS) return;
    if (code == MDB_MAP_FULL) throw StoreMapFull();
    // LMDB's own codes are negative; its text for a system error number is not safe to
    // use on Windows, so those are shown as numbers.
    const std::string reason =
        code < 0 ? std::string(mdb_strerror(code)) : "system error " + std::to_string(code);
    throw Invalid(std::string("state store: ") + what + ": " + reason);
}

LmdbEnv LmdbEnv::open(const std::string& path, bool read_only, unsigned max_tables,
                      std::size_t map_bytes) {
    platform::File file = platform::open_for_reading(platform::native_path(path));
    const bool new_file = !file.is_open() || file.size().value_or(0) == 0;
    file.close();
    LmdbEnv env;
    env.max_tables_ = max_tables;
    // The journal is what makes a block durable; the store only saves the replay. Leaving the
    // meta page unflushed keeps every commit whole (a crash may only take back the last one,
    // which the journal replays) for one flush a commit instead of two. Transactions are not
    // tied to threads, so a reader may hand its handle on.
    unsigned flags = MDB_NOSUBDIR | MDB_NOTLS | MDB_NOMETASYNC;
    if (read_only) flags |= MDB_RDONLY;
    // An existing database keeps the map it records: asking for less would make LMDB shrink
    // its file, which Windows refuses while a reader has it mapped.
    open_handle(env.env_, path, flags, max_tables, new_file ? map_bytes : 0);
    if (!read_only) {
        // Readers killed while reading leave their slots behind; they are cleared here.
        int dead = 0;
        check_lmdb(mdb_reader_check(env.env_, &dead), "reader check");
    }
    return env;
}

bool LmdbEnv::reopen() {
    const char* path = nullptr;
    unsigned flags = 0;
    mdb_filehandle_t file{};
    check_lmdb(mdb_env_get_path(env_, &path), "path");
    check_lmdb(mdb_env_get_flags(env_, &flags), "flags");
    check_lmdb(mdb_env_get_fd(env_, &file), "file");
    const std::string kept_path = path;
    if (!platform::names_open_file(platform::native_path(kept_path), handle_number(file))) {
        return false;
    }
    // The map as it is now, never less: a map grown since the last commit stays grown.
    const std::size_t map = map_bytes();
    mdb_env_close(std::exchange(env_, nullptr));
    open_handle(env_, kept_path, flags, max_tables_, map);
    return true;
}

LmdbEnv::~LmdbEnv() {
    if (env_) mdb_env_close(env_);
}

LmdbEnv::LmdbEnv(LmdbEnv&& other) noexcept
    : env_(std::exchange(other.env_, nullptr)), max_tables_(other.max_tables_) {}

LmdbEnv& LmdbEnv::operator=(LmdbEnv&& other) noexcept {
    if (this != &other) {
        if (env_) mdb_env_close(env_);
        env_ = std::exchange(other.env_, nullptr);
        max_tables_ = other.max_tables_;
    }
    return *this;
}

std::size_t LmdbEnv::map_bytes() const {
    MDB_envinfo info;
    check_lmdb(mdb_env_info(env_, &info), "info");
    return info.me_mapsize;
}

void LmdbEnv::grow_map() {
    check_lmdb(mdb_env_set_mapsize(env_, 2 * map_bytes()), "map growth");
}

void LmdbEnv::release_resident_pages() const {
    if (!env_) return;
    // LMDB does not tell where it mapped the file, but any record a read transaction
    // returns lies inside the map: the main table's first record (a table's description)
    // is one.
    MDB_txn* txn = nullptr;
    if (mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn) != MDB_SUCCESS) return;
    MDB_dbi main = 0;
    MDB_cursor* cursor = nullptr;
    MDB_val key{}, value{};
    if (mdb_dbi_open(txn, nullptr, 0, &main) == MDB_SUCCESS &&
        mdb_cursor_open(txn, main, &cursor) == MDB_SUCCESS) {
        if (mdb_cursor_get(cursor, &key, &value, MDB_FIRST) == MDB_SUCCESS) {
            platform::release_mapped_pages(value.mv_data);
        }
        mdb_cursor_close(cursor);
    }
    mdb_txn_abort(txn);
}

LmdbTxn::LmdbTxn(const LmdbEnv& env, bool read_only) {
    if (!env.is_open()) throw Invalid("state store: begin: closed");
    const unsigned flags = read_only ? MDB_RDONLY : 0;
    int code = mdb_txn_begin(env.get(), nullptr, flags, &txn_);
    if (code == MDB_MAP_RESIZED) {
        check_lmdb(mdb_env_set_mapsize(env.get(), 0), "map resize");
        code = mdb_txn_begin(env.get(), nullptr, flags, &txn_);
    }
    check_lmdb(code, "begin");
}

LmdbTxn::~LmdbTxn() {
    if (txn_) mdb_txn_abort(txn_);
}

MDB_dbi LmdbTxn::table(const char* name, bool create) {
    MDB_dbi dbi = 0;
    check_lmdb(mdb_dbi_open(txn_, name, create ? MDB_CREATE : 0, &dbi), "table");
    return dbi;
}

void LmdbTxn::commit() {
    // A commit frees the transaction even when it fails.
    MDB_txn* txn = std::exchange(txn_, nullptr);
    check_lmdb(mdb_txn_commit(txn), "commit");
}

std::optional<ByteSpan> LmdbTxn::get(MDB_dbi table, ByteSpan key) const {
    MDB_val k = value_of(key);
    MDB_val v{};
    int code = mdb_get(txn_, table, &k, &v);
    if (code == MDB_NOTFOUND) return std::nullopt;
    check_lmdb(code, "read");
    return span_of(v);
}

void LmdbTxn::put(MDB_dbi table, ByteSpan key, ByteSpan value) {
    MDB_val k = value_of(key);
    MDB_val v = value_of(value);
    check_lmdb(mdb_put(txn_, table, &k, &v, 0), "write");
}

bool LmdbTxn::erase(MDB_dbi table, ByteSpan key) {
    MDB_val k = value_of(key);
    int code = mdb_del(txn_, table, &k, nullptr);
    if (code == MDB_NOTFOUND) return false;
    check_lmdb(code, "delete");
    return true;
}

void LmdbTxn::clear(MDB_dbi table) {
    check_lmdb(mdb_drop(txn_, table, 0), "clear");
}

LmdbCursor::LmdbCursor(const LmdbTxn& txn, MDB_dbi table) {
    check_lmdb(mdb_cursor_open(txn.get(), table, &cursor_), "cursor");
}

LmdbCursor::~LmdbCursor() {
    if (cursor_) mdb_cursor_close(cursor_);
}

bool LmdbCursor::take(int code) {
    if (code == MDB_NOTFOUND) return false;
    check_lmdb(code, "cursor read");
    return true;
}

bool LmdbCursor::seek(ByteSpan from) {
    MDB_val k = value_of(from);
    MDB_val v{};
    const bool found = from.empty() ? take(mdb_cursor_get(cursor_, &k, &v, MDB_FIRST))
                                    : take(mdb_cursor_get(cursor_, &k, &v, MDB_SET_RANGE));
    if (found) {
        key_ = span_of(k);
        value_ = span_of(v);
    }
    return found;
}

bool LmdbCursor::next() {
    MDB_val k{};
    MDB_val v{};
    if (!take(mdb_cursor_get(cursor_, &k, &v, MDB_NEXT))) return false;
    key_ = span_of(k);
    value_ = span_of(v);
    return true;
}

}  // namespace vorn
