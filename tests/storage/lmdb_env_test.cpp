#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "core/byte_writer.hpp"
#include "storage/lmdb_env.hpp"
#include "tests/support/temporary_directory.hpp"

namespace vorn {
namespace {

// Kibibytes of the file at `path` resident in this process's mappings, from the kernel's
// own account of them.
std::uint64_t resident_kib_of(const std::string& path) {
    std::ifstream smaps("/proc/self/smaps");
    std::uint64_t total = 0;
    bool counting = false;
    for (std::string line; std::getline(smaps, line);) {
        std::istringstream fields(line);
        std::string first;
        fields >> first;
        if (first == "Rss:") {
            std::uint64_t kib = 0;
            fields >> kib;
            if (counting) total += kib;
        } else if (first.find('-') != std::string::npos && first.back() != ':') {
            // A mapping's header: range, permissions, offset, device, inode, path.
            std::string permissions, offset, device, inode, name;
            fields >> permissions >> offset >> device >> inode >> name;
            counting = name == path;
        }
    }
    return total;
}

constexpr std::uint32_t kRecords = 16'384;  // of 256 bytes: some 5 MiB of pages

void write_records(LmdbEnv& env, std::uint8_t seed) {
    LmdbTxn txn(env, false);
    const MDB_dbi table = txn.table("records", true);
    for (std::uint32_t i = 0; i < kRecords; ++i) {
        ByteWriter key(4);
        key.put_u32(i);
        txn.put(table, std::move(key).take(), Bytes(256, std::uint8_t(i * 7 + seed)));
    }
    txn.commit();
}

// A digest of every record, after checking that there are kRecords of them.
std::uint64_t read_all(const LmdbEnv& env) {
    LmdbTxn txn(env, true);
    const MDB_dbi table = txn.table("records", false);
    std::uint64_t sum = 0;
    std::uint32_t count = 0;
    LmdbCursor cursor(txn, table);
    for (bool more = cursor.seek({}); more; more = cursor.next(), ++count) {
        for (std::uint8_t byte : cursor.value()) sum = sum * 31 + byte;
    }
    EXPECT_EQ(count, kRecords);
    return sum;
}

// Pages a reader made resident leave the process when given back, and reads after that see
// the same records.
TEST(LmdbEnvTest, ReleasedPagesLeaveTheResidentSetAndReadBackTheSame) {
#if !defined(__linux__)
    GTEST_SKIP() << "reads the resident set from /proc";
#endif
    test::TemporaryDirectory dir;
    const std::string path = dir.file("store");
    LmdbEnv env = LmdbEnv::open(path, false, 1, 64 << 20);
    write_records(env, 0);
    const std::uint64_t first_read = read_all(env);
    const std::uint64_t before = resident_kib_of(path);
    ASSERT_GT(before, 4096u) << "the reads should have mapped the records' pages";

    env.release_resident_pages();
    EXPECT_LT(resident_kib_of(path), 64u);
    EXPECT_EQ(read_all(env), first_read);
}

// The pages a large write made dirty stay allocated as long as LMDB's handle lives; opened
// again, the store gives them back and reads the same. A path that names another file by
// then is not opened in its place.
TEST(LmdbEnvTest, ReopeningGivesBackWhatAWriteKeptAndOpensNoOtherFile) {
    test::TemporaryDirectory dir;
    const std::string path = dir.file("store");
    LmdbEnv env = LmdbEnv::open(path, false, 1, 64 << 20);
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // In use, in the heap and in blocks mapped apart alike.
    const auto allocated = [] {
        const struct mallinfo2 info = mallinfo2();
        return info.uordblks + info.hblkhd;
    };
    const std::size_t before = allocated();
    write_records(env, 0);
    const std::size_t kept = allocated();
    ASSERT_GT(kept, before + (4 << 20)) << "LMDB should keep the written pages";
    ASSERT_TRUE(env.reopen());
    EXPECT_LT(allocated(), before + (1 << 20));
#else
    write_records(env, 0);
    ASSERT_TRUE(env.reopen());
#endif
    const std::uint64_t records = read_all(env);
    write_records(env, 1);
    const std::uint64_t rewritten = read_all(env);
    EXPECT_NE(rewritten, records);

    const std::string other_path = dir.file("other");
    {
        LmdbEnv other = LmdbEnv::open(other_path, false, 1, 64 << 20);
        write_records(other, 2);
    }
    std::error_code replaced;
    std::filesystem::rename(other_path, path, replaced);
#if defined(_WIN32)
    // A file the store holds open cannot be replaced there: the path still names it.
    ASSERT_TRUE(replaced);
    EXPECT_TRUE(env.reopen());
#else
    ASSERT_FALSE(replaced) << replaced.message();
    EXPECT_FALSE(env.reopen());
#endif
    EXPECT_EQ(read_all(env), rewritten);
}

}  // namespace
}  // namespace vorn
