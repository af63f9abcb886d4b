// The Windows side of the file primitives, where it differs from POSIX: access lists,
// sharing modes and UTF-16 names. Built into the Windows unit test binary only.

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/processors.hpp"
#include "storage/private_file.hpp"
#include "tests/support/temporary_directory.hpp"

namespace vorn::platform {
namespace {

const std::vector<std::uint8_t> kBytes = {1, 2, 3, 4, 5};

std::filesystem::path in(const test::TemporaryDirectory& directory, std::string_view name) {
    // The directory's own path is wide already; only the name is UTF-8 text.
    return directory.path() / native_path(name);
}

void write_private(const std::filesystem::path& path) {
    CreatedFile created = create_new_private_file(path);
    ASSERT_EQ(created.status, CreateStatus::created);
    ASSERT_TRUE(created.file.write_at(0, kBytes));
    ASSERT_TRUE(created.file.flush_to_device());
}

TEST(Win32Files, PrivateFileGrantsOwnerAndSystemOnly) {
    test::TemporaryDirectory directory;
    std::filesystem::path path = in(directory, "secret");
    write_private(path);

    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    ASSERT_EQ(::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, &dacl, nullptr, &descriptor),
              ERROR_SUCCESS);
    LPWSTR text = nullptr;
    ASSERT_TRUE(::ConvertSecurityDescriptorToStringSecurityDescriptorW(
        descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr));
    std::wstring access = text;
    ::LocalFree(text);
    ::LocalFree(descriptor);
    if (access.find(L"OW") == std::wstring::npos) {
        // Wine keeps a file's security descriptor only where the Linux file system stores
        // extended attributes; elsewhere it reports one made up from the mode bits.
        GTEST_SKIP() << "Wine did not keep the access list on this file system: "
                     << std::string(access.begin(), access.end());
    }
    // Generic-all on a file reads back as file-all.
    EXPECT_TRUE(access == L"D:P(A;;FA;;;OW)(A;;FA;;;SY)" ||
                access == L"D:P(A;;GA;;;OW)(A;;GA;;;SY)")
        << std::string(access.begin(), access.end());
}

TEST(Win32Files, CreateNewNeverTouchesAnExistingFile) {
    test::TemporaryDirectory directory;
    std::filesystem::path path = in(directory, "wallet");
    write_private(path);
    EXPECT_EQ(create_new_private_file(path).status, CreateStatus::create_failed);
    File file = open_for_reading(path);
    std::vector<std::uint8_t> back(kBytes.size());
    ASSERT_TRUE(file.read_at(0, back));
    EXPECT_EQ(back, kBytes);
}

TEST(Win32Files, LockIsUnsharedUntilClosedAndItsFileStays) {
    test::TemporaryDirectory directory;
    std::filesystem::path path = in(directory, "chain.lock");
    File first = open_exclusive_lock(path);
    ASSERT_TRUE(first.is_open());
    EXPECT_FALSE(open_exclusive_lock(path).is_open());
    // Unshared means unshared: not even a reader gets in.
    EXPECT_FALSE(open_for_reading(path).is_open());
    first.close();
    EXPECT_TRUE(open_exclusive_lock(path).is_open());
    EXPECT_TRUE(is_regular_file_entry(path));
}

TEST(Win32Files, AppendingExcludesOtherWritersButNotReaders) {
    test::TemporaryDirectory directory;
    std::filesystem::path path = in(directory, "journal");
    write_private(path);
    File reader = open_for_reading(path);
    ASSERT_TRUE(reader.is_open());
    File writer = open_for_update(path);
    ASSERT_TRUE(writer.is_open()) << "a reader must not keep the appender out";
    EXPECT_FALSE(open_for_update(path).is_open()) << "a second writer must be refused";
    EXPECT_TRUE(open_for_reading(path).is_open());
    ASSERT_TRUE(writer.write_at(5, kBytes));
    ASSERT_TRUE(writer.truncate(7));
    ASSERT_TRUE(writer.flush_to_device());
    EXPECT_EQ(reader.size(), std::optional<std::uint64_t>(7));
}

TEST(Win32Files, ReplaceMovesOverAnExistingPrivateFile) {
    test::TemporaryDirectory directory;
    std::filesystem::path target = in(directory, "peers");
    std::filesystem::path source = in(directory, "peers.tmp");
    write_private(target);
    CreatedFile created = create_new_private_file(source);
    ASSERT_EQ(created.status, CreateStatus::created);
    ASSERT_TRUE(created.file.write_at(0, std::vector<std::uint8_t>{9}));
    created.file.close();
    EXPECT_EQ(replace_file(source, target), ReplaceStatus::replaced);
    EXPECT_FALSE(entry_exists(source));
    EXPECT_EQ(open_for_reading(target).size(), std::optional<std::uint64_t>(1));
    EXPECT_TRUE(flush_directory_of(target));
}

TEST(Win32Files, NamesTravelAsUtf8BothWays) {
    test::TemporaryDirectory directory;
    const std::string name = "ch\xc3\xa9ne-\xe2\x82\xac-\xf0\x9f\x98\x80";
    write_private(in(directory, name));
    std::optional<std::vector<std::string>> names =
        directory_names(native_path(directory.path().string()));
    ASSERT_TRUE(names.has_value());
    EXPECT_NE(std::find(names->begin(), names->end(), name), names->end());
    // A lone surrogate written as UTF-8 is no path.
    EXPECT_THROW(native_path("\xed\xa0\x80"), std::filesystem::filesystem_error);
}

TEST(Win32Files, LeftoverTemporariesOfANonAsciiNameAreRemoved) {
    test::TemporaryDirectory directory;
    const std::string name = "ch\xc3\xa9ne";
    const std::string stray = name + ".tmp." + std::string(32, 'a');
    // Ordinary files: Wine cannot delete a private one (it does not know the owner-rights
    // entry), which is not what this is about.
    for (const std::string& file : {name, stray}) std::ofstream(in(directory, file)) << "x";
    vorn::remove_leftover_temporaries(directory.path().string() + "\\" + name);
    EXPECT_TRUE(entry_exists(in(directory, name)));
    EXPECT_FALSE(entry_exists(in(directory, stray)));
}

TEST(Win32Files, LogFileTakesOneWriterAndAnyReaders) {
    test::TemporaryDirectory directory;
    std::filesystem::path path = in(directory, "chain.log");
    File log = open_or_create_for_writing(path);
    ASSERT_TRUE(log.is_open());
    ASSERT_TRUE(log.write_at(0, kBytes));
    EXPECT_TRUE(open_for_reading(path).is_open());
    EXPECT_FALSE(open_or_create_for_writing(path).is_open());
    log.close();
    // Opened again, it keeps what it holds.
    EXPECT_EQ(open_or_create_for_writing(path).size(), std::optional<std::uint64_t>(kBytes.size()));
}

TEST(Win32Files, FoldersAndDevicesAreNoRegularFiles) {
    test::TemporaryDirectory directory;
    EXPECT_FALSE(open_for_reading(native_path(directory.path().string())).is_open());
    EXPECT_FALSE(open_for_reading(native_path("NUL")).is_open());
    EXPECT_FALSE(open_exclusive_lock(native_path(directory.path().string())).is_open());
}

TEST(Win32Processors, CountsLogicalProcessors) {
    EXPECT_GE(logical_processors(), 1u);
}

}  // namespace
}  // namespace vorn::platform
