/*
 * Locks a chain by exclusively opening a file beside it; the returned object owns that open file,
 * so it must be kept while the database is in use.
 */
#include "storage/database_lock.hpp"

#include <string>

#include "core/errors.hpp"

namespace vorn {

std::string lock_file_path(std::string_view chain_path) {
    return std::string(chain_path) + ".lock";
}

DatabaseLock acquire_database_lock(std::string_view chain_path) {
    platform::File lock_file =
        platform::open_exclusive_lock(platform::native_path(lock_file_path(chain_path)));
    require(lock_file.is_open(), "database is already in use or cannot be locked");
    return DatabaseLock(std::move(lock_file));
}

}  // namespace vorn
