/*
 * Exercises the file layer against real entries in a temporary directory: creating, reopening,
 * positioned reads and writes, moving, locking and listing. Failures come back as closed files,
 * status values, false or empty optionals, and only path conversion is expected to throw. Each
 * test builds its own directory, and regular files are made with create_new_private_file, whose
 * status is asserted before anything depends on the file.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <vector>

#include "tests/support/temporary_directory.hpp"

namespace vorn::platform {
namespace {

// Takes the length from the view, so no terminating zero reaches the file and "header" is exactly
// 6 bytes.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(PlatformFile, PositionedReadWriteAndTruncate) {
    test::TemporaryDirectory directory;
    std::filesystem::path path = native_path(directory.file("journal"));
    {
        CreatedFile created = create_new_private_file(path);
        ASSERT_EQ(created.status, CreateStatus::created);
        ASSERT_TRUE(created.file.write_at(0, bytes_of("header")));
        EXPECT_TRUE(created.file.flush_to_device());
    }
    File file = open_for_update(path);
    ASSERT_TRUE(file.is_open());
    EXPECT_EQ(file.size(), 6u);
    // Offset 6 is the end of the file, so this write grows it to 12 bytes, while the one at 0
    // replaces a byte in place: the content becomes "Header-frame".
    ASSERT_TRUE(file.write_at(6, bytes_of("-frame")));
    ASSERT_TRUE(file.write_at(0, bytes_of("H")));
    EXPECT_EQ(file.size(), 12u);

    std::vector<std::uint8_t> middle(5);
    // Offsets 4 to 8 of "Header-frame", across the seam of the two writes.
    ASSERT_TRUE(file.read_at(4, middle));
    EXPECT_EQ(middle, bytes_of("er-fr"));
    std::vector<std::uint8_t> past_end(4);
    // Only 2 of the 4 bytes asked for lie before the end at 12.
    EXPECT_FALSE(file.read_at(10, past_end)) << "a short read is a failure";

    ASSERT_TRUE(file.truncate(6));
    EXPECT_EQ(file.size(), 6u);
    std::vector<std::uint8_t> all(6);
    ASSERT_TRUE(file.read_at(0, all));
    EXPECT_EQ(all, bytes_of("Header"));

    File moved = std::move(file);
    // Looking at the moved-from object is deliberate: a move must hand the open file over, leaving
    // a single owner to close it.
    EXPECT_FALSE(file.is_open());
    EXPECT_TRUE(moved.is_open());
    moved.close();
    EXPECT_FALSE(moved.is_open());
    EXPECT_FALSE(moved.write_at(0, bytes_of("x")));
}

TEST(PlatformFile, OpenFailures) {
    test::TemporaryDirectory directory;
    EXPECT_FALSE(open_for_update(native_path(directory.file("missing"))).is_open());
    EXPECT_FALSE(open_for_reading(native_path(directory.file("missing"))).is_open());
    EXPECT_FALSE(open_for_reading(directory.path()).is_open());
    EXPECT_EQ(create_new_private_file(native_path(directory.file("missing/file"))).status,
              CreateStatus::create_failed);
    EXPECT_EQ(
        replace_file(native_path(directory.file("missing")), native_path(directory.file("target"))),
        ReplaceStatus::move_failed);
    EXPECT_FALSE(remove_file(native_path(directory.file("missing"))));
    // A refused call must leave nothing behind: an open that created the missing file, or a
    // half-made target, would show up here.
    EXPECT_TRUE(std::filesystem::is_empty(directory.path()));
}

TEST(PlatformFile, EntryExistsForAnythingAtThePath) {
    test::TemporaryDirectory directory;
    std::filesystem::path file = native_path(directory.file("file"));
    ASSERT_EQ(create_new_private_file(file).status, CreateStatus::created);
    std::filesystem::path link = native_path(directory.file("dangling"));
    std::filesystem::create_symlink(directory.file("nowhere"), link);

    EXPECT_TRUE(entry_exists(file));
    EXPECT_TRUE(entry_exists(directory.path()));
    // The link's target is missing, so this holds only if the link itself is looked at instead of
    // followed.
    EXPECT_TRUE(entry_exists(link));
    EXPECT_FALSE(entry_exists(native_path(directory.file("nowhere"))));
    EXPECT_FALSE(entry_exists(native_path(directory.file("nowhere/deeper"))));
    // A path through a regular file names nothing either.
    EXPECT_FALSE(entry_exists(native_path(directory.file("file/deeper"))));
}

// A pipe without a writer would make an ordinary open wait for ever; a device or a directory
// is no file to read a chain or a secret from.
TEST(PlatformFile, OnlyRegularFilesOpenAndNoOpenWaits) {
    test::TemporaryDirectory directory;
    std::filesystem::path fifo = native_path(directory.file("fifo"));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open for both ends, so that code which does wait on the pipe fails this test
    // instead of hanging it.
    int both_ends = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_NE(both_ends, -1);
    std::filesystem::path link = native_path(directory.file("link-to-fifo"));
    std::filesystem::create_symlink(fifo, link);
    // The link is not a regular file, and neither is the pipe it leads to, so it must be refused
    // whether or not an open follows links.
    for (const std::filesystem::path& path :
         {fifo, link, std::filesystem::path("/dev/null"), directory.path()}) {
        SCOPED_TRACE(path.string());
        EXPECT_FALSE(open_for_reading(path).is_open());
        EXPECT_FALSE(open_for_update(path).is_open());
        EXPECT_FALSE(open_exclusive_lock(path).is_open());
    }
    EXPECT_FALSE(is_regular_file_entry(fifo));
    EXPECT_FALSE(is_regular_file_entry(directory.path()));

    std::filesystem::path file = native_path(directory.file("file"));
    ASSERT_EQ(create_new_private_file(file).status, CreateStatus::created);
    EXPECT_TRUE(is_regular_file_entry(file));
    EXPECT_FALSE(is_regular_file_entry(link)) << "a link is not followed";
    File reader = open_for_reading(file);
    ASSERT_TRUE(reader.is_open());
    std::vector<std::uint8_t> none;
    // The file is empty, but a read of zero bytes asks for nothing beyond the end, so it succeeds
    // where one byte would be a short read.
    EXPECT_TRUE(reader.read_at(0, none));
    EXPECT_TRUE(open_for_update(file).is_open());
    EXPECT_TRUE(open_exclusive_lock(file).is_open());
    ::close(both_ends);
}

TEST(PlatformFile, DirectoryNames) {
    test::TemporaryDirectory directory;
    // An empty list is a successful answer, distinct from the empty optional that a missing path
    // or a regular file gives.
    EXPECT_EQ(directory_names(directory.path()), std::vector<std::string>{});
    ASSERT_EQ(create_new_private_file(native_path(directory.file("a"))).status,
              CreateStatus::created);
    std::filesystem::create_directory(directory.path() / "b");
    std::optional<std::vector<std::string>> names = directory_names(directory.path());
    ASSERT_TRUE(names);
    // The order of directory entries is unspecified, so they are sorted before the comparison.
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(directory_names(directory.path() / "missing"));
    EXPECT_FALSE(directory_names(directory.path() / "a"));
}

TEST(PlatformFile, NativePathKeepsUtf8AndRefusesTheRest) {
    EXPECT_EQ(native_path("chain.d/\xC3\xA9t\xC3\xA9").string(), "chain.d/\xC3\xA9t\xC3\xA9");
    // ED A0 80 would encode the surrogate U+D800, which UTF-8 forbids.
    EXPECT_THROW(native_path("chain\xED\xA0\x80"), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace vorn::platform
