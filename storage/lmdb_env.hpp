#pragma once

#include <lmdb.h>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/bytes.hpp"

namespace vorn {

// Thin RAII over the parts of LMDB the state store uses. Every LMDB failure is raised as a
// vorn::Invalid "state store: <what>: <LMDB's reason>"; MDB_MAP_FULL as StoreMapFull, so that
// a writer can grow the map and try again.

class StoreMapFull : public std::runtime_error {
public:
    StoreMapFull() : std::runtime_error("state store: map full") {}
};

void check_lmdb(int code, const char* what);

class LmdbEnv {
public:
    LmdbEnv() = default;
    // Opens the single-file database at `path` (its lock file is `path` + "-lock") with
    // room for `max_tables` named tables. A new (missing or empty) file gets a map of
    // `map_bytes`; an existing one keeps the map it records. Read-only opens never create
    // the data file.
    static LmdbEnv open(const std::string& path, bool read_only, unsigned max_tables,
                        std::size_t map_bytes);
    ~LmdbEnv();
    LmdbEnv(LmdbEnv&& other) noexcept;
    LmdbEnv& operator=(LmdbEnv&& other) noexcept;
    LmdbEnv(const LmdbEnv&) = delete;
    LmdbEnv& operator=(const LmdbEnv&) = delete;

    MDB_env* get() const { return env_; }
    bool is_open() const { return env_ != nullptr; }
    std::size_t map_bytes() const;
    // Doubles the map; only with no transaction of this handle open.
    void grow_map();
    // Gives back the pages of the database that reads and writes have made resident in this
    // process (see platform/mapped_pages.hpp): the map covers the whole file, and a store
    // that grows for years would otherwise keep all of it that was ever touched.
    void release_resident_pages() const;
    // Closes the database and opens it again, with no transaction of this handle open. LMDB
    // keeps the pages a write transaction made dirty for the next one as long as the handle
    // lives, so one large commit would hold that much memory for good; closing frees them.
    // False, the handle as it was, when the path no longer names the file open; a failure to
    // open it again throws and leaves the handle closed.
    bool reopen();

private:
    MDB_env* env_ = nullptr;
    unsigned max_tables_ = 0;
};

// A transaction, aborted on destruction unless committed. A read transaction whose map a
// writer in another process has grown adopts the new size and begins again.
class LmdbTxn {
public:
    LmdbTxn(const LmdbEnv& env, bool read_only);
    ~LmdbTxn();
    LmdbTxn(const LmdbTxn&) = delete;
    LmdbTxn& operator=(const LmdbTxn&) = delete;

    MDB_txn* get() const { return txn_; }
    // Opens a named table; `create` only in a write transaction.
    MDB_dbi table(const char* name, bool create);
    void commit();

    // The value at `key`, borrowed from the map until the transaction ends.
    std::optional<ByteSpan> get(MDB_dbi table, ByteSpan key) const;
    void put(MDB_dbi table, ByteSpan key, ByteSpan value);
    // False when the key was not there.
    bool erase(MDB_dbi table, ByteSpan key);
    void clear(MDB_dbi table);

private:
    MDB_txn* txn_ = nullptr;
};

// Walks a table in key order from the first key not below `from`.
class LmdbCursor {
public:
    LmdbCursor(const LmdbTxn& txn, MDB_dbi table);
    ~LmdbCursor();
    LmdbCursor(const LmdbCursor&) = delete;
    LmdbCursor& operator=(const LmdbCursor&) = delete;

    // Positions at the first key >= `from` (the first key when `from` is empty); false at
    // the end.
    bool seek(ByteSpan from);
    bool next();
    ByteSpan key() const { return key_; }
    ByteSpan value() const { return value_; }

private:
    bool take(int code);

    MDB_cursor* cursor_ = nullptr;
    ByteSpan key_;
    ByteSpan value_;
};

}  // namespace vorn
