#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <vector>

#include "tests/support/temporary_directory.hpp"

namespace vorn::platform {
namespace {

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
    ASSERT_TRUE(file.write_at(6, bytes_of("-frame")));
    ASSERT_TRUE(file.write_at(0, bytes_of("H")));
    EXPECT_EQ(file.size(), 12u);

    std::vector<std::uint8_t> middle(5);
    ASSERT_TRUE(file.read_at(4, middle));
    EXPECT_EQ(middle, bytes_of("er-fr"));
    std::vector<std::uint8_t> past_end(4);
    EXPECT_FALSE(file.read_at(10, past_end)) << "a short read is a failure";

    ASSERT_TRUE(file.truncate(6));
    EXPECT_EQ(file.size(), 6u);
    std::vector<std::uint8_t> all(6);
    ASSERT_TRUE(file.read_at(0, all));
    EXPECT_EQ(all, bytes_of("Header"));

    File moved = std::move(file);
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
    EXPECT_FALSE(replace_file(native_path(directory.file("missing")),
                              native_path(directory.file("target"))));
    EXPECT_FALSE(remove_file(native_path(directory.file("missing"))));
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
    EXPECT_TRUE(entry_exists(link));
    EXPECT_FALSE(entry_exists(native_path(directory.file("nowhere"))));
    EXPECT_FALSE(entry_exists(native_path(directory.file("nowhere/deeper"))));
    // A path through a regular file names nothing either.
    EXPECT_FALSE(entry_exists(native_path(directory.file("file/deeper"))));
}

TEST(PlatformFile, NativePathKeepsUtf8AndRefusesTheRest) {
    EXPECT_EQ(native_path("chain.d/\xC3\xA9t\xC3\xA9").string(), "chain.d/\xC3\xA9t\xC3\xA9");
    EXPECT_THROW(native_path("chain\xED\xA0\x80"), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace vorn::platform
