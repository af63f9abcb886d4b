/*
 * Checks the owner-only file functions on a real file system: creating a file that must not exist
 * yet, reading one whole under a size limit, replacing one in a single step, and clearing what an
 * interrupted replacement left. The tests write computed byte patterns into a temporary directory,
 * then compare content, permission bits and the names present, so a stray file counts as a
 * failure. Errors are told apart by their exact message. Two tests fork, because a file-size limit
 * and a SIGKILL must hit a process other than the test runner, and two use a probe that records
 * flushes or makes them fail.
 */
#include "storage/private_file.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "tests/platform/fsync_probe.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/temporary_directory.hpp"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::failure_of;

constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

// Values wrap at 256, and the same size and seed give the same bytes, so a test can recompute its
// expectation instead of keeping it. Seed 1 gives 1, 8, 15; seed 2 gives 2, 9, 16, which differs
// at every position.
Bytes pattern_bytes(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t(seed + i * 7);
    return bytes;
}

// Writes through a plain stream, so that fixtures do not rest on the functions under test. The
// unnamed stream closes at the end of its statement, before the permissions change, and those
// replace whatever the umask left.
void put_file(const std::string& path, const Bytes& bytes, fs::perms perms) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    fs::permissions(path, perms);
}

// A file that cannot be opened reads as empty here, so a test that expects no bytes needs another
// check, such as the permissions, to show that the file exists.
Bytes file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Looks at the path itself rather than at a link's target. The mask keeps the set-id and sticky
// bits too, so equality with kOwnerOnly means mode 0600 exactly.
fs::perms perms_of(const std::string& path) {
    return fs::symlink_status(path).permissions() & fs::perms::mask;
}

// Lists one level only, with directories and links included. The set makes the result independent
// of the order in which the directory is read.
std::set<std::string> names_in(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The umask belongs to the whole process, so it has to be put back even when the code in the scope
// throws. Setting it is also how the old value is learned: umask returns the previous mask.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskScope() { ::umask(previous_); }

private:
    mode_t previous_;
};

TEST(PrivateFile, WritesExactBytesOwnerOnlyWhateverTheUmask) {
    test::TemporaryDirectory directory;
    // Mask 0 would expose a creation mode that is too wide. Mask 0277 takes away the owner's write
    // bit: 0600 under it becomes 0400, so the requested mode alone would not give the expected
    // result. Size 0 covers a file with no content.
    struct {
        mode_t umask;
        std::size_t size;
    } cases[] = {{022, 85}, {0, 1000}, {0277, 3}, {022, 0}};
    int index = 0;
    for (const auto& c : cases) {
        std::string path = directory.file("file" + std::to_string(index++));
        Bytes bytes = pattern_bytes(c.size, std::uint8_t(index));
        {
            // Only the creation runs under the case's mask; the old one is back before the checks.
            UmaskScope umask(c.umask);
            write_new_private_file(path, bytes);
        }
        EXPECT_EQ(file_bytes(path), bytes) << path;
        // The mask is printed in decimal: 022 shows as 18 and 0277 as 191.
        EXPECT_EQ(perms_of(path), kOwnerOnly) << "umask " << c.umask;
    }
}

TEST(PrivateFile, NeverTouchesWhatIsAlreadyThere) {
    test::TemporaryDirectory directory;
    const std::string message = "cannot create file; existing files are never overwritten";

    std::string existing = directory.file("existing");
    Bytes old_bytes = pattern_bytes(40, 1);
    // Read-only bits and 40 bytes, against the 5 offered below, make a changed mode, a truncation
    // or an overwrite visible.
    put_file(existing, old_bytes, fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(failure_of([&] { write_new_private_file(existing, pattern_bytes(5, 2)); }), message);
    EXPECT_EQ(file_bytes(existing), old_bytes);
    EXPECT_EQ(perms_of(existing), fs::perms::owner_read | fs::perms::group_read);

    // A link must not lead the write to a file elsewhere, not even a missing one.
    std::string link = directory.file("link");
    fs::create_symlink(directory.file("link-target"), link);
    EXPECT_EQ(failure_of([&] { write_new_private_file(link, pattern_bytes(5, 2)); }), message);
    EXPECT_FALSE(fs::exists(directory.file("link-target")));

    fs::create_directory(directory.file("subdirectory"));
    EXPECT_EQ(failure_of([&] { write_new_private_file(directory.file("subdirectory"), {}); }),
              message);
    // A missing parent directory gives the same message as an occupied name, and the parent is not
    // created, as the list of names below confirms.
    EXPECT_EQ(failure_of([&] { write_new_private_file(directory.file("missing/file"), {}); }),
              message);
    EXPECT_EQ(names_in(directory.path()),
              (std::set<std::string>{"existing", "link", "subdirectory"}));
}

// The child cannot report through the test framework, whose results would stay in its own copy of
// memory, so it answers with an exit code that the parent checks.
TEST(PrivateFile, FailedWriteRemovesThePartialFile) {
    test::TemporaryDirectory directory;
    std::string path = directory.file("partial");
    // The file-size limit cuts the write short after 16 bytes; it is set in a child so that
    // this process keeps writing freely.
    pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write beyond the limit returns an error instead of killing the
        // child, which lets the function under test run its own cleanup.
        rlimit limit{16, 16};
        // _exit skips the exit handlers and buffered output that the child inherited from the test
        // runner.
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
        std::string failure =
            failure_of([&] { write_new_private_file(path, pattern_bytes(1000, 3)); });
        if (failure != "private file write failure") ::_exit(3);
        ::_exit(fs::exists(path) ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code means something only if the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: setrlimit, 3: wrong message, 4: file left behind";
}

TEST(ReadWholeFile, LimitsAndFailures) {
    test::TemporaryDirectory directory;
    put_file(directory.file("85"), pattern_bytes(85, 4), kOwnerOnly);
    put_file(directory.file("86"), pattern_bytes(86, 5), kOwnerOnly);
    put_file(directory.file("empty"), {}, kOwnerOnly);
    fs::create_directory(directory.file("subdirectory"));

    // The limit is inclusive: 85 bytes pass under a limit of 85, while 86 fail in the table below.
    // A limit of 0 admits an empty file but is no sign for unlimited, since 85 bytes fail under
    // it.
    EXPECT_EQ(read_whole_file(directory.file("85"), 85), pattern_bytes(85, 4));
    EXPECT_EQ(read_whole_file(directory.file("86"), 4000000), pattern_bytes(86, 5));
    EXPECT_EQ(read_whole_file(directory.file("empty"), 0), Bytes{});
    struct {
        std::string name;
        std::uint64_t limit;
        const char* message;
    } failures[] = {
        {"86", 85, "file size limit"},
        {"85", 0, "file size limit"},
        {"missing", 85, "file open"},
        {"subdirectory", 4096, "file open"},
    };
    for (const auto& f : failures) {
        EXPECT_EQ(failure_of([&] { read_whole_file(directory.file(f.name), f.limit); }), f.message)
            << f.name;
    }
}

TEST(ReplaceFileAtomically, CreatesThenReplacesOwnerOnlyWithoutLeftovers) {
    test::TemporaryDirectory directory;
    std::string path = directory.file("state");

    replace_file_atomically(path, pattern_bytes(100, 6));
    EXPECT_EQ(file_bytes(path), pattern_bytes(100, 6));
    EXPECT_EQ(perms_of(path), kOwnerOnly);

    // The replacement is a new file, so it does not keep the old file's wider access.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    // Going from 100 bytes to 7 would show any old tail left behind.
    replace_file_atomically(path, pattern_bytes(7, 7));
    EXPECT_EQ(file_bytes(path), pattern_bytes(7, 7));
    EXPECT_EQ(perms_of(path), kOwnerOnly);
    EXPECT_EQ(names_in(directory.path()), std::set<std::string>{"state"});
}

TEST(ReplaceFileAtomically, FailuresLeaveTheTargetAndNoTemporaryFile) {
    test::TemporaryDirectory directory;
    // A directory cannot be replaced by a file: the move itself fails.
    std::string occupied = directory.file("occupied");
    fs::create_directory(occupied);
    put_file(directory.file("occupied/inside"), pattern_bytes(3, 8), kOwnerOnly);
    EXPECT_EQ(failure_of([&] { replace_file_atomically(occupied, pattern_bytes(9, 9)); }),
              "atomic snapshot replacement");
    EXPECT_EQ(file_bytes(directory.file("occupied/inside")), pattern_bytes(3, 8));

    // The message is that of creating a file, not of the move: the temporary file goes beside the
    // target, so a missing directory stops the work before there is anything to move.
    EXPECT_EQ(failure_of([&] { replace_file_atomically(directory.file("missing/state"), {}); }),
              "cannot create file; existing files are never overwritten");
    EXPECT_EQ(names_in(directory.path()), std::set<std::string>{"occupied"});
}

// The child replaces the file over and over until it is killed at an arbitrary moment. The two
// contents differ in length and in every shared position, so a truncated or mixed file equals
// neither.
TEST(ReplaceFileAtomically, KilledWriterLeavesOldOrNewContentOnly) {
    test::TemporaryDirectory directory;
    std::string path = directory.file("state");
    const Bytes first = pattern_bytes(200000, 10);
    const Bytes second = pattern_bytes(150000, 11);
    replace_file_atomically(path, first);

    // The pipe tells the parent that one replacement is complete, so the kill lands in a running
    // loop and not before the child has started.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        ::close(ready[0]);
        // An exception must not leave this block, or the child would carry on as a second test
        // runner.
        try {
            for (std::uint64_t round = 0;; ++round) {
                // Round 0 writes the second content because the first is already in place, so each
                // round changes the file.
                replace_file_atomically(path, round % 2 == 0 ? second : first);
                if (round == 0 && ::write(ready[1], "r", 1) != 1) ::_exit(1);
            }
        } catch (...) {
            ::_exit(2);
        }
    }
    // With the write end closed here, a child that dies early ends the read instead of
    // leaving it waiting.
    ::close(ready[1]);
    char signal_byte;
    ssize_t signalled = ::read(ready[0], &signal_byte, 1);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    // Checked only after the child has been killed and reaped, so that a failure here leaves no
    // process behind. A child that died early gives 0 instead of 1.
    ASSERT_EQ(signalled, 1);

    Bytes content = file_bytes(path);
    EXPECT_TRUE(content == first || content == second) << "size " << content.size();
    EXPECT_EQ(perms_of(path), kOwnerOnly);
    // The death may strand one temporary file, recognisable by its name; nothing else.
    const std::regex stray("state\\.tmp\\.[0-9a-f]{32}");
    for (const std::string& name : names_in(directory.path())) {
        EXPECT_TRUE(name == "state" || std::regex_match(name, stray)) << name;
    }
    remove_leftover_temporaries(path);
    EXPECT_EQ(names_in(directory.path()), std::set<std::string>{"state"});
}

TEST(ReplaceFileAtomically, StreamedContentAndItsFailures) {
    test::TemporaryDirectory directory;
    std::string path = directory.file("state");
    // Pieces land in the order of the calls, 10 bytes and then 5, and the target is replaced once
    // the callback has returned.
    replace_file_atomically_with(path, [](NewPrivateFile& file) {
        file.append(pattern_bytes(10, 1));
        file.append(pattern_bytes(5, 2));
    });
    Bytes expected = pattern_bytes(10, 1);
    Bytes tail = pattern_bytes(5, 2);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(file_bytes(path), expected);

    // A failure of the content's producer passes through and takes the temporary file along.
    EXPECT_EQ(failure_of([&] {
                  // Three bytes are already appended when the producer throws, so there is a
                  // partly written temporary file to remove, and the target must keep its 15
                  // bytes.
                  replace_file_atomically_with(path, [](NewPrivateFile& file) {
                      file.append(pattern_bytes(3, 3));
                      throw Invalid("block body store read");
                  });
              }),
              "block body store read");
    EXPECT_EQ(file_bytes(path), expected);
    EXPECT_EQ(names_in(directory.path()), std::set<std::string>{"state"});
}

// Only names that a replacement of that very file makes are taken for leftovers.
TEST(RemoveLeftoverTemporaries, RemovesOnlyTheFilesOwnTemporaryNames) {
    test::TemporaryDirectory directory;
    const std::string hex = "0123456789abcdef0123456789abcdef";
    const std::set<std::string> leftovers = {"chain.mempool.tmp." + hex,
                                             "chain.mempool.tmp.ffffffffffffffffffffffffffffffff"};
    // Near misses, each wrong in one respect: no suffix, 31 or 33 digits instead of 32, capital
    // digits, something after the digits, a capital TMP, or a different name in front.
    const std::set<std::string> others = {
        "chain.mempool",
        "chain.mempool.tmp." + hex.substr(1),
        "chain.mempool.tmp." + hex + "0",
        "chain.mempool.tmp.0123456789ABCDEF0123456789abcdef",
        "chain.mempool.tmp." + hex + ".x",
        "chain.mempool.TMP." + hex,
        "chain.tmp." + hex,
        "xchain.mempool.tmp." + hex,
        "mempool.tmp." + hex,
    };
    for (const auto& names : {leftovers, others}) {
        for (const std::string& name : names) {
            put_file(directory.file(name), pattern_bytes(4, 1), kOwnerOnly);
        }
    }
    // Not files, though named like leftovers: a directory and a link.
    const std::string named_directory = "chain.mempool.tmp.22222222222222222222222222222222";
    fs::create_directory(directory.file(named_directory));
    const std::string named_link = "chain.mempool.tmp.33333333333333333333333333333333";
    fs::create_symlink(directory.file("chain.mempool"), directory.file(named_link));

    remove_leftover_temporaries(directory.file("chain.mempool"));
    // The link and the directory survive although their names match, so a matching name is not
    // enough for removal.
    std::set<std::string> expected = others;
    expected.insert(named_directory);
    expected.insert(named_link);
    EXPECT_EQ(names_in(directory.path()), expected);

    // The second argument is the target's bare name, and the part before the suffix must equal it,
    // so an empty one does not match "a".
    EXPECT_TRUE(is_temporary_name_of("a.tmp." + hex, "a"));
    EXPECT_FALSE(is_temporary_name_of("a.tmp." + hex, "b"));
    EXPECT_FALSE(is_temporary_name_of(".tmp." + hex, "a"));
}

TEST(PrivateFile, NewFileAndItsDirectoryEntryReachTheDevice) {
    test::TemporaryDirectory directory;
    std::string path = directory.file("wallet");
    {
        test::FlushProbe probe;
        write_new_private_file(path, pattern_bytes(85, 1));
        std::vector<test::FlushRecord> flushes = probe.records();
        // The order matters: content first, then the directory that holds the new name, since
        // flushing a file does not by itself secure its entry. The count is asserted because the
        // lines below index both records.
        ASSERT_EQ(flushes.size(), 2u);
        EXPECT_EQ(flushes[0].path, path);
        EXPECT_EQ(flushes[0].size, 85u) << "the content is flushed once it is complete";
        EXPECT_EQ(flushes[1].path, directory.path().string());
        EXPECT_TRUE(flushes[1].directory);
    }
    {
        // A creation that cannot be made durable is not reported as done.
        test::FlushProbe probe;
        // The file exists by the time its directory is flushed, so this failure must also remove
        // it; only "wallet" may remain at the end.
        probe.fail_directory_flushes(true);
        EXPECT_EQ(failure_of([&] { write_new_private_file(directory.file("secret"), {}); }),
                  "private file write failure");
    }
    EXPECT_EQ(names_in(directory.path()), std::set<std::string>{"wallet"});
}

// A move that happened but could not be made durable fails, and the caller is told that the
// target may already hold the new content: it does.
TEST(ReplaceFileAtomically, UndurableMoveMayAlreadyHaveReplacedTheTarget) {
    test::TemporaryDirectory directory;
    std::string path = directory.file("state");
    replace_file_atomically(path, pattern_bytes(10, 1));
    // Started after the first replacement, so that only the second one meets failing flushes.
    test::FlushProbe probe;
    probe.fail_directory_flushes(true);
    EXPECT_EQ(failure_of([&] { replace_file_atomically(path, pattern_bytes(20, 2)); }),
              "atomic snapshot replacement");
    EXPECT_EQ(file_bytes(path), pattern_bytes(20, 2));
    EXPECT_EQ(names_in(directory.path()), std::set<std::string>{"state"});
}

// Returns the text of a file system error. Any other exception passes through and fails the test,
// and "no failure" does not contain the text the callers look for.
std::string filesystem_failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const fs::filesystem_error& failure) {
        return failure.what();
    }
    return "no failure";
}

TEST(ReadWholeFile, OnlyRegularFiles) {
    test::TemporaryDirectory directory;
    std::string fifo = directory.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Both ends held here: a reader that waited for a writer would now read nothing
    // instead of hanging the test.
    int both_ends = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_NE(both_ends, -1);
    EXPECT_EQ(failure_of([&] { read_whole_file(fifo, 85); }), "file open");
    // This device never runs out of bytes, yet the error is not the size limit's: it is refused
    // for what it is, before its length matters.
    EXPECT_EQ(failure_of([&] { read_whole_file("/dev/zero", 85); }), "file open");
    EXPECT_EQ(failure_of([&] { read_whole_file(directory.path().string(), 85); }), "file open");
    ::close(both_ends);
}

TEST(FilePrimitives, PathsThatAreNotUtf8AreRefused) {
    test::TemporaryDirectory directory;
    // The byte 0xff cannot occur in UTF-8, so the conversion to a path fails before any file is
    // touched; the directory must still be empty at the end.
    const std::string path = directory.file("bad\xff");
    const auto converts_not = testing::HasSubstr("Cannot convert character sequence");
    EXPECT_THAT(filesystem_failure_of([&] { write_new_private_file(path, pattern_bytes(3, 1)); }),
                converts_not);
    EXPECT_THAT(filesystem_failure_of([&] { replace_file_atomically(path, pattern_bytes(3, 1)); }),
                converts_not);
    EXPECT_THAT(filesystem_failure_of([&] { read_whole_file(path, 85); }), converts_not);
    EXPECT_TRUE(fs::is_empty(directory.path()));
}

}  // namespace
}  // namespace vorn
