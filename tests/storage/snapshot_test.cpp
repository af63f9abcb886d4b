/*
 * Writes chains out as snapshot files, loads them back and compares the result with the chain they
 * came from. The damage test starts from one good snapshot and changes one thing at a time, so
 * each expected message also shows which of the loader's checks fires first. The last test follows
 * a loaded chain as it is persisted over its own file, which then holds a journal.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/byte_writer.hpp"
#include "core/digest.hpp"
#include "core/genesis.hpp"
#include "storage/block_body.hpp"
#include "storage/chain_file.hpp"
#include "storage/journal_format.hpp"
#include "storage/journal_writer.hpp"
#include "storage/snapshot_loader.hpp"
#include "tests/support/chain_builder.hpp"
#include "tests/support/chain_files.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/temporary_directory.hpp"
#include "storage/snapshot_writer.hpp"

namespace vorn {
namespace {

using test::ChainBuilder;
using test::failure_of;
using test::read_file;
using test::same_chain;
using test::write_file;

class Snapshot : public ::testing::Test {
protected:
    std::string path(const std::string& name = "snapshot") const { return dir_.file(name); }

    // Goes through open_chain_file, so choosing between journal and snapshot is tested too. Each
    // call overwrites the same "made" file, leaving path() alone.
    std::string load_failure(ByteSpan bytes, NetworkId network = kLocalNet) {
        write_file(path("made"), bytes);
        return failure_of([&] { open_chain_file(path("made"), network); });
    }

    test::TemporaryDirectory dir_;
};

TEST_F(Snapshot, LoadsWithBodiesInMemoryAndRemembersItsPath) {
    ChainBuilder builder;
    Block fork = builder.extend(3);
    KeyId other;
    other.fill(9);
    // The third block's parent gets a second child, so the snapshot must also carry a block
    // outside the active chain.
    builder.add_block({.parent = fork.header.prev, .owner = other});  // a side branch too
    write_file(path(), snapshot_of(builder.state()));

    ChainState loaded = open_chain_file(path(), kLocalNet);
    EXPECT_TRUE(same_chain(loaded, builder.state()));
    EXPECT_EQ(loaded.source_path, path());
    EXPECT_TRUE(loaded.body_store_path.empty());
    EXPECT_FALSE(loaded.journal_cursor);
    EXPECT_TRUE(loaded.tip_entry().body);
    EXPECT_EQ(loaded.used_body_bytes, builder.state().used_body_bytes);
}

TEST_F(Snapshot, EmptySnapshotIsAChainAtGenesis) {
    Hash512 genesis = block_id(genesis_block(kLocalNet).header);
    write_file(path(), encode_snapshot(kLocalNet, genesis, {}));
    ChainState loaded = load_snapshot(path(), kLocalNet);
    EXPECT_EQ(loaded.tip, genesis);
    EXPECT_TRUE(loaded.accepted.empty());
}

TEST_F(Snapshot, DamageAndMisuse) {
    ChainBuilder builder;
    builder.extend(2);
    const Bytes good = snapshot_of(builder.state());
    std::vector<Block> blocks;
    // Acceptance order puts parents before children; blocks[0] is the child of genesis, which is
    // not itself in the list.
    for (const Hash512& id : builder.state().accepted) {
        blocks.push_back(read_block_body(builder.state(), id));
    }

    // These 64 bytes are a correct digest of an empty body, so the checksum passes and reading the
    // first field fails. One byte fewer cannot even hold a digest.
    Hash512 empty_digest = sha3_512({});
    EXPECT_EQ(load_failure(empty_digest), "truncated input");
    EXPECT_EQ(load_failure(Bytes(63, 0)), "snapshot truncated");
    // The last offset falls inside the digest itself. Offset 0 damages the magic yet still reports
    // the checksum, which is therefore checked before the format.
    for (std::size_t at : {std::size_t(0), std::size_t(9), good.size() / 2, good.size() - 1}) {
        Bytes altered = good;
        altered[at] ^= 0x40;
        EXPECT_EQ(load_failure(altered), "snapshot checksum") << at;
    }
    EXPECT_EQ(load_failure(good, kMainnet), "snapshot network");
    EXPECT_EQ(
        load_failure(encode_snapshot(kLocalNet, builder.tip(), {blocks[1], blocks[0]})),
        "unknown parent");
    // Neither the zero id nor genesis, the parent of blocks[0], is the tip these blocks lead to.
    EXPECT_EQ(load_failure(encode_snapshot(kLocalNet, Hash512{}, blocks)),
              "snapshot tip work");
    EXPECT_EQ(load_failure(encode_snapshot(kLocalNet, blocks[0].header.prev, blocks)),
              "snapshot tip work");

    // Well-checksummed bodies with a broken structure.
    auto sealed = [](Bytes body) {
        // Recomputes the digest, so the altered body gets past the checksum to the structural
        // checks.
        Hash512 digest = sha3_512(body);
        body.insert(body.end(), digest.begin(), digest.end());
        return body;
    };
    Bytes body(good.begin(), good.end() - 64);
    Bytes wrong_magic = body;
    wrong_magic[0] = 'X';
    EXPECT_EQ(load_failure(sealed(wrong_magic)), "snapshot format");
    Bytes too_many = body;
    // The block count is little-endian at offset 73: 0x91 + 0xd0 * 256 + 0x03 * 65536 = 145 +
    // 53248 + 196608 = 250001.
    too_many[73] = 0x91, too_many[74] = 0xd0, too_many[75] = 0x03, too_many[76] = 0;  // 250,001
    EXPECT_EQ(load_failure(sealed(too_many)), "snapshot count");
    Bytes extra = body;
    extra.push_back(0);
    EXPECT_EQ(load_failure(sealed(extra)), "trailing data");
    ByteWriter oversized(100);
    // Keeps the 73 bytes before the count, then claims one record of 4,000,001 bytes with none
    // following. The limit is reported rather than truncation, so the length is judged before the
    // data is read.
    oversized.put_bytes(ByteSpan(body).first(73));
    oversized.put_u32(1);
    oversized.put_u32(4'000'001);
    Bytes oversized_record = std::move(oversized).take();
    EXPECT_EQ(load_failure(sealed(oversized_record)), "blob limit");

    EXPECT_EQ(failure_of([&] { open_chain_file(path("missing"), kLocalNet); }), "snapshot open");
    // A journal of another format version is read as a snapshot.
    Bytes journal_v2 = journal_header(kLocalNet);
    journal_v2[4] = 2;
    EXPECT_EQ(load_failure(journal_v2), "snapshot checksum");
}

TEST_F(Snapshot, PersistingOverItsOwnSnapshotTurnsItIntoAJournal) {
    ChainBuilder builder;
    builder.extend(3);
    write_file(path(), snapshot_of(builder.state()));
    write_file(path("other"), Bytes{7});

    ChainState loaded = open_chain_file(path(), kLocalNet);
    // The refusal must leave source_path set, since the next call relies on it to replace the
    // snapshot at path().
    EXPECT_EQ(failure_of([&] { persist_journal(loaded, path("other")); }),
              "refusing to replace an unrelated existing journal");
    persist_journal(loaded, path());
    EXPECT_TRUE(loaded.source_path.empty());
    Bytes file = read_file(path());
    EXPECT_TRUE(std::equal(kJournalMagic.begin(), kJournalMagic.end(), file.begin()));
    EXPECT_TRUE(same_chain(open_chain_file(path(), kLocalNet), loaded));
}

}  // namespace
}  // namespace vorn
