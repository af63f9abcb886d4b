/*
 * Checks who can take the database lock while it is held, across processes and inside one, and
 * what remains on disk afterwards. Each attempt goes through `lock_briefly`, and `failure_of`
 * turns its outcome into text, "no failure" meaning the lock was taken. Forked children report
 * back by exit code or through a pipe, since a failed expectation in a child would not reach the
 * parent's results.
 */
#include "storage/database_lock.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "tests/support/temporary_directory.hpp"
#include "tests/support/failure.hpp"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::failure_of;

constexpr const char* kInUse = "database is already in use or cannot be locked";

// Takes the lock and lets it go at once.
void lock_briefly(const std::string& chain) {
    DatabaseLock lock = acquire_database_lock(chain);
}

// Runs `action` in a child process and returns its exit code.
template <typename Action>
int exit_code_in_child(Action action) {
    pid_t child = ::fork();
    // `_exit` skips the exit handlers and stream buffers the child inherited from the test runner.
    if (child == 0) ::_exit(action());
    int status = 0;
    // -1 covers a failed fork and a child ended by a signal, so neither can pass for the expected
    // 0.
    if (child == -1 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

int refused_code(const std::string& chain) {
    return failure_of([&] { lock_briefly(chain); }) == kInUse ? 0 : 1;
}

TEST(DatabaseLock, OtherProcessesAreRefusedWhileHeld) {
    test::TemporaryDirectory directory;
    std::string chain = directory.file("chain");
    {
        DatabaseLock lock = acquire_database_lock(chain);
        EXPECT_EQ(exit_code_in_child([&] { return refused_code(chain); }), 0);
    }
    EXPECT_EQ(exit_code_in_child(
                  [&] { return failure_of([&] { lock_briefly(chain); }) == "no failure" ? 0 : 1; }),
              0);
    EXPECT_TRUE(fs::is_regular_file(chain + ".lock"));
}

TEST(DatabaseLock, HolderThatDiesReleasesIt) {
    test::TemporaryDirectory directory;
    std::string chain = directory.file("chain");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t holder = ::fork();
    ASSERT_NE(holder, -1);
    if (holder == 0) {
        ::close(ready[0]);
        std::optional<DatabaseLock> lock;
        try {
            lock.emplace(acquire_database_lock(chain));
        } catch (...) {
            ::_exit(1);
        }
        // Written after the lock is taken, so the parent's read returns 1 only once the child
        // holds it; if the child exits early, the read meets end of file.
        if (::write(ready[1], "r", 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char signal_byte;
    bool holding = ::read(ready[0], &signal_byte, 1) == 1;
    ::close(ready[0]);
    // Kept for later: a fatal assertion here would return before the kill and leave the child
    // paused forever.
    std::string while_held = failure_of([&] { lock_briefly(chain); });
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ASSERT_TRUE(holding);
    EXPECT_EQ(while_held, kInUse);

    EXPECT_EQ(failure_of([&] { lock_briefly(chain); }), "no failure");
    EXPECT_TRUE(fs::is_regular_file(chain + ".lock"));
    EXPECT_EQ(fs::file_size(chain + ".lock"), 0u);
}

TEST(DatabaseLock, MovedLockStaysHeldUntilItsLastOwnerEnds) {
    test::TemporaryDirectory directory;
    std::string chain = directory.file("chain");
    std::optional<DatabaseLock> owner;
    {
        DatabaseLock first = acquire_database_lock(chain);
        // `first` ends with this scope, and its destructor must not release what it has handed
        // over.
        owner.emplace(std::move(first));
    }
    // A second open of the lock file conflicts even inside one process.
    EXPECT_EQ(failure_of([&] { lock_briefly(chain); }), kInUse);
    owner.reset();
    EXPECT_EQ(failure_of([&] { lock_briefly(chain); }), "no failure");
}

TEST(DatabaseLock, UnopenableAndUnconvertiblePaths) {
    test::TemporaryDirectory directory;
    EXPECT_EQ(failure_of([&] { lock_briefly(directory.file("missing/chain")); }), kInUse);
    try {
        // The bytes C0 AF are not valid UTF-8, so the path fails in conversion, before any lock
        // file is created.
        lock_briefly(directory.file("chain\xc0\xaf"));
        ADD_FAILURE() << "no failure";
    } catch (const fs::filesystem_error& failure) {
        EXPECT_THAT(failure.what(), testing::HasSubstr("Cannot convert character sequence"));
    }
    EXPECT_TRUE(fs::is_empty(directory.path()));
}

}  // namespace
}  // namespace vorn
