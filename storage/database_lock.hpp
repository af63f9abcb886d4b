#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/files.hpp"

namespace vorn {

// Proof that this process alone works on one chain database. Held from start-up to exit;
// the operating system also releases it when the holder dies, so a crash never leaves a
// database locked.
class DatabaseLock {
public:
    DatabaseLock(DatabaseLock&&) noexcept = default;
    DatabaseLock& operator=(DatabaseLock&&) noexcept = default;

private:
    explicit DatabaseLock(platform::File lock_file) : lock_file_(std::move(lock_file)) {}
    friend DatabaseLock acquire_database_lock(std::string_view chain_path);

    platform::File lock_file_;
};

// The lock file of the database at `chain_path`: `chain_path` + ".lock".
std::string lock_file_path(std::string_view chain_path);

// Locks the database at `chain_path` through its lock file, created when missing and never
// written (nor deleted, but by a start-up that created it and then failed). Fails with "database is
// already in use or cannot be locked" while another holder has it or when the file cannot be
// opened.
[[nodiscard]] DatabaseLock acquire_database_lock(std::string_view chain_path);

}  // namespace vorn
