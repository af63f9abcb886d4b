// The flush probe, and the flushes that durability depends on.
#include "tests/platform/fsync_probe.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>

#include "platform/files.hpp"
#include "tests/support/temporary_directory.hpp"

namespace vorn::test {
namespace {

// Guards the three variables below, since a flush may come from another thread while a test reads
// the records. They are shared by the whole process, so only one probe may exist at a time: a
// second would wipe the first one's records, and its end would stop the recording.
std::mutex probe_mutex;
bool probe_active = false;
bool probe_fails_directories = false;
std::vector<FlushRecord> probe_records;

}  // namespace

FlushProbe::FlushProbe() {
    std::lock_guard lock(probe_mutex);
    probe_active = true;
    probe_fails_directories = false;
    probe_records.clear();
}

FlushProbe::~FlushProbe() {
    std::lock_guard lock(probe_mutex);
    probe_active = false;
}

std::vector<FlushRecord> FlushProbe::records() const {
    std::lock_guard lock(probe_mutex);
    return probe_records;
}

void FlushProbe::fail_directory_flushes(bool fail) {
    std::lock_guard lock(probe_mutex);
    probe_fails_directories = fail;
}

}  // namespace vorn::test

// Takes the place of the C library's fsync for the whole test binary.
extern "C" int fsync(int descriptor) {
    using namespace vorn::test;
    {
        // Held only while recording: the block ends before the real flush, so a slow device does
        // not keep other threads waiting for the lock.
        std::lock_guard lock(probe_mutex);
        if (probe_active) {
            char link[64];
            char target[PATH_MAX];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
            // readlink adds no terminator, so the path is built from the returned length; a
            // failure returns -1 and is recorded as an empty path.
            ssize_t length = ::readlink(link, target, sizeof target - 1);
            // Zeroed first, so that a failed fstat is recorded as size 0 and not a directory.
            struct stat status {};
            ::fstat(descriptor, &status);
            bool directory = S_ISDIR(status.st_mode);
            probe_records.push_back(
                FlushRecord{std::string(target, length > 0 ? std::size_t(length) : 0),
                            std::uint64_t(status.st_size), directory});
            // The record is already stored, so a refused flush still counts; it returns without
            // reaching the device.
            if (directory && probe_fails_directories) {
                errno = EIO;
                return -1;
            }
        }
    }
    // Goes straight to the kernel, because calling fsync here would enter this function again.
    return int(::syscall(SYS_fsync, descriptor));
}

namespace vorn::test {
namespace {

TEST(FlushProbe, SeesFileAndDirectoryFlushes) {
    TemporaryDirectory directory;
    std::filesystem::path path = platform::native_path(directory.file("file"));
    FlushProbe probe;
    platform::CreatedFile created = platform::create_new_private_file(path);
    ASSERT_EQ(created.status, platform::CreateStatus::created);
    ASSERT_TRUE(created.file.write_at(0, std::vector<std::uint8_t>(5, 1)));
    EXPECT_TRUE(created.file.flush_to_device());
    EXPECT_TRUE(platform::flush_directory_of(path));
    probe.fail_directory_flushes(true);
    EXPECT_FALSE(platform::flush_directory_of(path));
    EXPECT_TRUE(created.file.flush_to_device()) << "only directories are made to fail";

    std::vector<FlushRecord> records = probe.records();
    // In order: the file, its directory, the directory flush made to fail, and the file again.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].path, path.string());
    EXPECT_EQ(records[0].size, 5u);
    EXPECT_FALSE(records[0].directory);
    EXPECT_EQ(records[1].path, directory.path().string());
    EXPECT_TRUE(records[1].directory);
}

}  // namespace
}  // namespace vorn::test
